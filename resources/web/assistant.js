// Page functions of the assistant's Markdown-and-math page. The host calls
// renderOrbiquellMarkdown with the whole reply on every update; the page reports the height of its
// content through the web channel's "bridge" object.
'use strict';

var ORBIQUELL_TOKEN_PREFIX = '@@ORBIQUELL_MATH_';
var ORBIQUELL_RETRY_MS = 40;
// Attempts (40 ms apart) to wait for a missing library before showing what can be shown.
var ORBIQUELL_MAX_ATTEMPTS = 80;

window.orbiquellRenderAttempts = 0;
window.orbiquellHeightFrame = null;

function escapeHTML(value) {
  var text = value === undefined || value === null ? '' : String(value);
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Replaces display math (\[...\] first, then $$...$$) by placeholder tokens so that the Markdown
// parser leaves it alone. Token-like text already in the input is stashed first as a literal
// segment, so the input can never name a segment of its own choosing.
function protectDisplayMath(markdown) {
  var segments = [];
  var literal = [];
  var tokenPattern = /@@ORBIQUELL_MATH_(\d+)@@/g;
  function expand(value) {
    // A run may enclose tokens of an earlier pass: the segment keeps the text as written.
    return value.replace(tokenPattern, function (token, index) {
      return index < segments.length ? segments[index] : token;
    });
  }
  function stash(value, isLiteral) {
    var token = ORBIQUELL_TOKEN_PREFIX + segments.length + '@@';
    segments.push(isLiteral ? value : expand(value));
    literal.push(isLiteral);
    return token;
  }
  var text = markdown === undefined || markdown === null ? '' : String(markdown);
  text = text.replace(/@@ORBIQUELL_MATH_/g, function (match) { return stash(match, true); });
  text = text.replace(/\\\[[\s\S]*?\\\]/g, function (match) { return stash(match, false); });
  text = text.replace(/\$\$[\s\S]*?\$\$/g, function (match) { return stash(match, false); });
  return { protectedMarkdown: text, segments: segments, literal: literal };
}

// Puts each stashed segment back into the sanitised tree under `root` as a node whose text is the
// segment: display math as a "math-block" div, stashed literal text as plain text. Tokens only
// count in text; one inside an attribute stays as it is. Each segment is put back once.
function restoreDisplayMath(root, segments, literal) {
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  var textNodes = [];
  while (walker.nextNode())
    textNodes.push(walker.currentNode);
  var used = {};
  textNodes.forEach(function (node) {
    var text = node.nodeValue;
    var pattern = /@@ORBIQUELL_MATH_(\d+)@@/g;
    var match;
    var last = 0;
    var pieces = [];
    while ((match = pattern.exec(text)) !== null) {
      var index = Number(match[1]);
      if (index >= segments.length || used[index])
        continue;
      used[index] = true;
      if (match.index > last)
        pieces.push(document.createTextNode(text.slice(last, match.index)));
      if (literal && literal[index]) {
        pieces.push(document.createTextNode(segments[index]));
      } else {
        var block = document.createElement('div');
        block.className = 'math-block';
        block.textContent = segments[index];
        pieces.push(block);
      }
      last = pattern.lastIndex;
    }
    if (pieces.length === 0)
      return;
    if (last < text.length)
      pieces.push(document.createTextNode(text.slice(last)));
    var parent = node.parentNode;
    pieces.forEach(function (piece) { parent.insertBefore(piece, node); });
    parent.removeChild(node);
  });
  return root;
}

function orbiquellContent() {
  return document.getElementById('content');
}

// --- Height -------------------------------------------------------------------------------------

var orbiquellBridge = null;
var orbiquellQueuedHeights = [];

function orbiquellPostHeight(height) {
  if (orbiquellBridge)
    orbiquellBridge.heightDidChange(height);
  else
    orbiquellQueuedHeights.push(height);  // sent as soon as the channel is up
}

function orbiquellConnect(attempt) {
  if (window.qt && window.qt.webChannelTransport && window.QWebChannel) {
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      orbiquellBridge = channel.objects.bridge;
      orbiquellQueuedHeights.splice(0).forEach(function (height) { orbiquellBridge.heightDidChange(height); });
    });
  } else if (attempt < 250) {
    setTimeout(function () { orbiquellConnect(attempt + 1); }, 20);
  }
}

// The content's own height, not the document's: the document is never shorter than the view, so
// measuring it would keep a page from ever shrinking.
function orbiquellMeasureHeight() {
  var content = orbiquellContent();
  if (!content)
    return 0;
  return Math.ceil(Math.max(content.scrollHeight, content.getBoundingClientRect().height));
}

function reportOrbiquellHeight() {
  if (window.orbiquellHeightFrame !== null)
    return;
  window.orbiquellHeightFrame = window.requestAnimationFrame(function () {
    window.orbiquellHeightFrame = null;
    var height = orbiquellMeasureHeight();
    var last = window.orbiquellLastHeight;
    if (!last || Math.abs(last - height) >= 2) {
      window.orbiquellLastHeight = height;
      orbiquellPostHeight(height);
    }
  });
}

// --- Rendering ----------------------------------------------------------------------------------

var orbiquellLoopRunning = false;
var orbiquellTextIsNew = false;

function orbiquellConfigureMarked() {
  if (window.orbiquellMarkedConfigured)
    return;
  window.marked.use({ gfm: true, breaks: true });
  window.orbiquellMarkedConfigured = true;
}

function orbiquellShowPlain(text) {
  var paragraph = document.createElement('p');
  paragraph.textContent = text;
  orbiquellContent().replaceChildren(paragraph);
}

function orbiquellShowMarkdown(text) {
  var protectedText = protectDisplayMath(text);
  var html = protectedText.protectedMarkdown ? window.marked.parse(protectedText.protectedMarkdown) : '';
  var fragment = window.DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form', 'input', 'button'],
    FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick'],
    RETURN_DOM_FRAGMENT: true
  });
  restoreDisplayMath(fragment, protectedText.segments, protectedText.literal);
  orbiquellContent().replaceChildren(fragment);
}

// One loop per page renders the latest text; texts that arrive while it waits or typesets replace
// each other, and only the newest is rendered next.
function orbiquellRenderStep() {
  if (!orbiquellTextIsNew) {
    orbiquellLoopRunning = false;
    return;
  }
  window.orbiquellRenderAttempts += 1;
  var waited = window.orbiquellRenderAttempts >= ORBIQUELL_MAX_ATTEMPTS;
  var text = window.pendingOrbiquellMarkdown;
  if (!window.marked || !window.DOMPurify) {
    if (!waited) {
      setTimeout(orbiquellRenderStep, ORBIQUELL_RETRY_MS);
      return;
    }
    orbiquellTextIsNew = false;
    orbiquellShowPlain(text);
    reportOrbiquellHeight();
    orbiquellRenderStep();
    return;
  }
  orbiquellConfigureMarked();
  var mathJax = window.MathJax;
  var mathJaxReady = !!(window.orbiquellMathJaxReady && mathJax && mathJax.typesetPromise);
  if (!mathJaxReady && !waited) {
    setTimeout(orbiquellRenderStep, ORBIQUELL_RETRY_MS);
    return;
  }
  orbiquellTextIsNew = false;
  var content = orbiquellContent();
  if (!mathJaxReady) {
    // MathJax is late or missing: show the text untypeset; MathJax's ready hook renders again.
    orbiquellShowMarkdown(text);
    reportOrbiquellHeight();
    orbiquellRenderStep();
    return;
  }
  window.orbiquellRenderAttempts = 0;
  mathJax.typesetClear([content]);
  orbiquellShowMarkdown(text);
  mathJax.typesetPromise([content]).catch(function () {}).then(function () {
    reportOrbiquellHeight();
    orbiquellRenderStep();
  });
}

function renderOrbiquellMarkdown(markdown) {
  window.pendingOrbiquellMarkdown = markdown === undefined || markdown === null ? '' : String(markdown);
  orbiquellTextIsNew = true;
  if (orbiquellLoopRunning)
    return;
  orbiquellLoopRunning = true;
  orbiquellRenderStep();
}

function renderOrbiquellFallback(html) {
  orbiquellContent().innerHTML = html === undefined || html === null ? '' : String(html);
  reportOrbiquellHeight();
}

window.renderOrbiquellMarkdown = renderOrbiquellMarkdown;
window.renderOrbiquellFallback = renderOrbiquellFallback;
window.reportOrbiquellHeight = reportOrbiquellHeight;

new ResizeObserver(reportOrbiquellHeight).observe(orbiquellContent());
// A link in a reply does nothing.
['click', 'auxclick'].forEach(function (type) {
  document.addEventListener(type, function (event) {
    if (event.target && event.target.closest && event.target.closest('a'))
      event.preventDefault();
  }, true);
});
orbiquellConnect(0);
