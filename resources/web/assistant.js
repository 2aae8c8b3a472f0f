// Page functions of the assistant's Markdown-and-math page. The host calls
// renderOrbiquellMarkdown with the whole reply on every update; the page shows the whole text
// rendered, keeping the elements (and typeset math) of what did not change. The page reports the
// height of its content through the web channel's "bridge" object.
'use strict';

var ORBIQUELL_RETRY_MS = 40;
// Attempts (40 ms apart) to wait for a missing library before showing what can be shown.
var ORBIQUELL_MAX_ATTEMPTS = 80;

window.orbiquellRenderAttempts = 0;
window.orbiquellHeightFrame = null;
// How much of the text is on show, typeset: a streamed reply's progress, for whoever waits on it.
window.orbiquellShownLength = 0;

function escapeHTML(value) {
  var text = value === undefined || value === null ? '' : String(value);
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function orbiquellEscapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A placeholder prefix no reply can write: it carries 128 random bits drawn for each render, and
// only tokens with the current prefix are put back, so neither the literal text nor one written
// with Markdown escapes or HTML entities can move a formula.
function orbiquellNewTokenPrefix() {
  var words = new Uint32Array(4);
  window.crypto.getRandomValues(words);
  return '@@ORBIQUELL_MATH_' + Array.prototype.map.call(words, function (word) {
    return ('00000000' + word.toString(16)).slice(-8);
  }).join('') + '_';
}

// Replaces display math (\[...\] first, then $$...$$) by placeholder tokens (prefix, index, "@@")
// so that the Markdown parser leaves it alone. `prefix` defaults to a fresh random one.
function protectDisplayMath(markdown, prefix) {
  var tokenPrefix = prefix || orbiquellNewTokenPrefix();
  var segments = [];
  var tokenPattern = new RegExp(orbiquellEscapeRegExp(tokenPrefix) + '(\\d+)@@', 'g');
  function stash(value) {
    var token = tokenPrefix + segments.length + '@@';
    // A run may enclose tokens of an earlier pass: the segment keeps the text as written.
    segments.push(value.replace(tokenPattern, function (found, index) {
      return Number(index) < segments.length ? segments[Number(index)] : found;
    }));
    return token;
  }
  var text = markdown === undefined || markdown === null ? '' : String(markdown);
  text = text.replace(/\\\[[\s\S]*?\\\]/g, stash);
  text = text.replace(/\$\$[\s\S]*?\$\$/g, stash);
  return { protectedMarkdown: text, segments: segments, prefix: tokenPrefix };
}

// Puts each stashed segment back into the sanitised tree under `root`, checked after parsing:
// only tokens of this render's prefix count, only in text, each segment once. Display math
// becomes a "math-block" div holding the segment as text; inside code it stays the code's text.
function restoreDisplayMath(root, segments, prefix) {
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  var textNodes = [];
  while (walker.nextNode())
    textNodes.push(walker.currentNode);
  var used = {};
  var pattern = new RegExp(orbiquellEscapeRegExp(prefix) + '(\\d+)@@', 'g');
  textNodes.forEach(function (node) {
    var text = node.nodeValue;
    if (text.indexOf(prefix) < 0)
      return;
    var inCode = node.parentNode && node.parentNode.closest && node.parentNode.closest('code, pre');
    var match;
    var last = 0;
    var pieces = [];
    pattern.lastIndex = 0;
    while ((match = pattern.exec(text)) !== null) {
      var index = Number(match[1]);
      if (index >= segments.length || used[index])
        continue;
      used[index] = true;
      if (match.index > last)
        pieces.push(document.createTextNode(text.slice(last, match.index)));
      if (inCode) {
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
// The content's top-level nodes on show, in order: each with its rendering before typesetting
// (its key) and whether it was typeset.
var orbiquellShown = [];

function orbiquellConfigureMarked() {
  if (window.orbiquellMarkedConfigured)
    return;
  window.marked.use({ gfm: true, breaks: true });
  window.orbiquellMarkedConfigured = true;
}

// The whole text parsed, sanitised and with its display math put back, as a fragment: what the
// content shows for `text`.
function orbiquellRendered(text) {
  var protectedText = protectDisplayMath(text);
  var html = protectedText.protectedMarkdown ? window.marked.parse(protectedText.protectedMarkdown) : '';
  var fragment = window.DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form', 'input', 'button'],
    FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick'],
    RETURN_DOM_FRAGMENT: true
  }) || document.createDocumentFragment();  // nothing, for HTML that has no body (such as "<!D")
  return restoreDisplayMath(fragment, protectedText.segments, protectedText.prefix);
}

function orbiquellNodeKey(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.outerHTML : node.nodeType + ':' + node.nodeValue;
}

function orbiquellElementsOf(entries) {
  return entries.map(function (entry) { return entry.node; })
                .filter(function (node) { return node.nodeType === Node.ELEMENT_NODE; });
}

function orbiquellClearShown(mathJax) {
  var elements = orbiquellElementsOf(orbiquellShown);
  if (mathJax && elements.length)
    mathJax.typesetClear(elements);
  orbiquellShown = [];
}

function orbiquellShowPlain(text) {
  orbiquellClearShown(null);
  var paragraph = document.createElement('p');
  paragraph.textContent = text;
  orbiquellContent().replaceChildren(paragraph);
}

// Shows `text` as one render of the whole text would: the top-level nodes whose rendering did
// not change stay (with their typeset math), the others are replaced. Returns the entries that
// are new.
function orbiquellShowMarkdown(text, mathJax) {
  var content = orbiquellContent();
  if (orbiquellShown.length && orbiquellShown[0].node.parentNode !== content)
    orbiquellClearShown(mathJax);  // the content was replaced by other means
  var kept = new Map();
  orbiquellShown.forEach(function (entry) {
    var same = kept.get(entry.key);
    if (same)
      same.push(entry);
    else
      kept.set(entry.key, [entry]);
  });
  var next = [];
  var added = [];
  Array.prototype.slice.call(orbiquellRendered(text).childNodes).forEach(function (node) {
    var key = orbiquellNodeKey(node);
    var same = kept.get(key);
    var entry = same && same.length ? same.shift() : null;
    if (!entry) {
      entry = { key: key, node: node, typeset: false };
      added.push(entry);
    }
    next.push(entry);
  });
  var gone = [];
  kept.forEach(function (entries) { gone = gone.concat(entries); });
  var goneElements = orbiquellElementsOf(gone);
  if (mathJax && goneElements.length)
    mathJax.typesetClear(goneElements);
  gone.forEach(function (entry) { entry.node.remove(); });
  if (!orbiquellShown.length)
    content.replaceChildren();
  var at = content.firstChild;
  next.forEach(function (entry) {
    if (entry.node === at)
      at = at.nextSibling;
    else
      content.insertBefore(entry.node, at);
  });
  while (at) {
    var after = at.nextSibling;
    content.removeChild(at);
    at = after;
  }
  orbiquellShown = next;
  return added;
}

function orbiquellMathJaxIfReady() {
  var mathJax = window.MathJax;
  return window.orbiquellMathJaxReady && mathJax && mathJax.typesetPromise ? mathJax : null;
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
  var mathJax = orbiquellMathJaxIfReady();
  if (!window.marked || !window.DOMPurify) {
    if (!waited) {
      setTimeout(orbiquellRenderStep, ORBIQUELL_RETRY_MS);
      return;
    }
    orbiquellTextIsNew = false;
    orbiquellShowPlain(text);
    window.orbiquellShownLength = text.length;
    reportOrbiquellHeight();
    orbiquellRenderStep();
    return;
  }
  orbiquellConfigureMarked();
  if (!mathJax && !waited) {
    setTimeout(orbiquellRenderStep, ORBIQUELL_RETRY_MS);
    return;
  }
  orbiquellTextIsNew = false;
  orbiquellShowMarkdown(text, mathJax);
  if (!mathJax) {
    // MathJax is late or missing: the text shows untypeset; MathJax's ready hook renders again.
    window.orbiquellShownLength = text.length;
    reportOrbiquellHeight();
    orbiquellRenderStep();
    return;
  }
  window.orbiquellRenderAttempts = 0;
  // New nodes, and any shown before MathJax was ready.
  var waiting = orbiquellShown.filter(function (entry) { return !entry.typeset; });
  waiting.forEach(function (entry) { entry.typeset = true; });
  var elements = orbiquellElementsOf(waiting);
  (elements.length ? mathJax.typesetPromise(elements) : Promise.resolve()).catch(function () {}).then(function () {
    window.orbiquellShownLength = text.length;
    reportOrbiquellHeight();
    orbiquellAfterNextFrame(orbiquellRenderStep);
  });
}

// Text that comes after a render is rendered once the page has painted: a reply that streams as
// fast as the page renders would otherwise keep it from painting, and what comes meanwhile is
// rendered together. A page that is not painted (hidden) goes on after a short while.
function orbiquellAfterNextFrame(step) {
  var done = false;
  function once() {
    if (done)
      return;
    done = true;
    step();
  }
  window.requestAnimationFrame(once);
  setTimeout(once, 100);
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
  orbiquellClearShown(window.MathJax && window.MathJax.typesetClear ? window.MathJax : null);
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
