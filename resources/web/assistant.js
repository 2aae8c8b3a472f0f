// Page functions of the assistant's Markdown-and-math page. The host calls
// renderOrbiquellMarkdown with the whole reply on every update; only the blocks that changed are
// rendered again. The page reports the height of its content through the web channel's "bridge"
// object.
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
// The blocks on show, in order: their source text and the element holding their rendering.
var orbiquellShownBlocks = [];

function orbiquellConfigureMarked() {
  if (window.orbiquellMarkedConfigured)
    return;
  window.marked.use({ gfm: true, breaks: true });
  window.orbiquellMarkedConfigured = true;
}

var ORBIQUELL_FENCE = /^ {0,3}(`{3,}|~{3,})/;
var ORBIQUELL_CONTINUATION = /^(\s|[*+-]\s|\d{1,9}[.)]\s|>)/;

function orbiquellCount(text, part) {
  var count = 0;
  for (var at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.length))
    count += 1;
  return count;
}

// Cuts a reply into blocks that render alike alone and together: at blank lines outside code
// fences and display math, where the next line neither is indented nor goes on a list or a quote.
// A streamed reply only ever changes its last block, so only that one is rendered again. The
// blocks joined give the text back.
function orbiquellSplitBlocks(text) {
  var lines = text.split('\n');
  var blocks = [];
  var start = 0;
  var offset = 0;
  var fence = null;
  var inDollars = false;
  var brackets = 0;
  var sawBlank = false;
  for (var i = 0; i < lines.length; ++i) {
    var line = lines[i];
    var blank = line.trim() === '';
    if (sawBlank && !blank && !fence && !inDollars && brackets === 0 && !ORBIQUELL_CONTINUATION.test(line)
        && offset > start) {
      blocks.push(text.slice(start, offset));
      start = offset;
    }
    var fenceMatch = ORBIQUELL_FENCE.exec(line);
    if (fence) {
      if (fenceMatch && fenceMatch[1].charAt(0) === fence.charAt(0) && fenceMatch[1].length >= fence.length)
        fence = null;
    } else if (fenceMatch) {
      fence = fenceMatch[1];
    } else {
      if (orbiquellCount(line, '$$') % 2 === 1)
        inDollars = !inDollars;
      brackets = Math.max(0, brackets + orbiquellCount(line, '\\[') - orbiquellCount(line, '\\]'));
    }
    sawBlank = blank;
    offset += line.length + 1;
  }
  if (start < text.length || blocks.length === 0)
    blocks.push(text.slice(start));
  return blocks;
}

function orbiquellSanitizedBlock(source) {
  var protectedText = protectDisplayMath(source);
  var html = protectedText.protectedMarkdown ? window.marked.parse(protectedText.protectedMarkdown) : '';
  var fragment = window.DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form', 'input', 'button'],
    FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick'],
    RETURN_DOM_FRAGMENT: true
  });
  restoreDisplayMath(fragment, protectedText.segments, protectedText.prefix);
  var holder = document.createElement('div');
  holder.className = 'orbiquell-block';
  holder.appendChild(fragment);
  return holder;
}

function orbiquellClearShown(mathJax) {
  var holders = orbiquellShownBlocks.map(function (block) { return block.holder; });
  if (mathJax && holders.length)
    mathJax.typesetClear(holders);
  orbiquellShownBlocks = [];
}

function orbiquellShowPlain(text) {
  orbiquellClearShown(null);
  var paragraph = document.createElement('p');
  paragraph.textContent = text;
  orbiquellContent().replaceChildren(paragraph);
}

// The code of a block that is one code fence still open at its end, as the parser shows it: the
// lines after the opening one, the last line feed dropped, a backtick fence's indent taken off
// each line, and one line feed at the end. Null for any other block, and for text with tabs or
// carriage returns, which the parser rewrites.
function orbiquellOpenFenceCode(source) {
  if (/[\t\r]/.test(source))
    return null;
  var headerEnd = source.indexOf('\n');
  if (headerEnd < 0)
    return null;
  var opener = /^( {0,3})(`{3,}|~{3,})(.*)$/.exec(source.slice(0, headerEnd));
  if (!opener || (opener[2].charAt(0) === '`' && opener[3].indexOf('`') >= 0))
    return null;
  var fenceCharacter = opener[2].charAt(0);
  var lines = source.slice(headerEnd + 1).split('\n');
  for (var i = 0; i < lines.length; ++i) {
    var closing = /^ {0,3}([`~]{3,}) *$/.exec(lines[i]);
    if (closing && (closing[1].lastIndexOf(opener[2], 0) === 0
                    || (closing[1].charAt(0) === fenceCharacter && closing[1].length >= opener[2].length)))
      return null;
  }
  var code = source.slice(headerEnd + 1).replace(/\n$/, '');
  if (opener[1] && fenceCharacter === '`') {
    var indent = opener[1].length;
    code = code.split('\n').map(function (line) {
      var lead = /^\s+/.exec(line);
      return lead && lead[0].length >= indent ? line.slice(indent) : line;
    }).join('\n');
  }
  return { header: source.slice(0, headerEnd), code: code.replace(/\n$/, '') + '\n' };
}

// A code fence that grows as a reply streams is extended in place, not parsed and laid out anew
// for every piece; whether `block` could be.
function orbiquellExtendOpenFence(block, source) {
  if (source.length <= block.source.length || source.lastIndexOf(block.source, 0) !== 0)
    return false;
  var pre = block.holder.children.length === 1 ? block.holder.firstElementChild : null;
  var code = pre && pre.tagName === 'PRE' && pre.children.length === 1 ? pre.firstElementChild : null;
  if (!code || code.tagName !== 'CODE' || code.children.length || code.childNodes.length !== 1)
    return false;
  var before = orbiquellOpenFenceCode(block.source);
  var after = orbiquellOpenFenceCode(source);
  var node = code.firstChild;
  if (!before || !after || before.header !== after.header || node.data !== before.code)
    return false;
  var same = before.code.length - 1;
  if (after.code.lastIndexOf(before.code.slice(0, same), 0) !== 0) {
    same = 0;
    while (same < before.code.length && before.code.charCodeAt(same) === after.code.charCodeAt(same))
      same += 1;
  }
  node.replaceData(same, before.code.length - same, after.code.slice(same));
  block.source = source;
  return true;
}

// The blocks of `text`. A text that goes on from the one shown is cut again only from its last
// block on: a cut leaves no fence, math or list open, so the rest cuts as it does in the whole.
function orbiquellBlocksOf(text) {
  var count = orbiquellShownBlocks.length;
  if (count < 2)
    return orbiquellSplitBlocks(text);
  var start = 0;
  for (var i = 0; i + 1 < count; ++i) {
    var source = orbiquellShownBlocks[i].source;
    if (text.lastIndexOf(source, start) !== start)
      return orbiquellSplitBlocks(text);
    start += source.length;
  }
  var blocks = orbiquellShownBlocks.slice(0, count - 1).map(function (block) { return block.source; });
  return blocks.concat(orbiquellSplitBlocks(text.slice(start)));
}

// Shows `text`, keeping the blocks that did not change; returns the holders that are new.
function orbiquellShowMarkdown(text, mathJax) {
  var content = orbiquellContent();
  if (orbiquellShownBlocks.length && content.firstChild !== orbiquellShownBlocks[0].holder)
    orbiquellClearShown(mathJax);  // the content was replaced by other means
  var blocks = orbiquellBlocksOf(text);
  var kept = 0;
  while (kept < blocks.length && kept < orbiquellShownBlocks.length && orbiquellShownBlocks[kept].source === blocks[kept])
    kept += 1;
  if (kept === blocks.length - 1 && kept === orbiquellShownBlocks.length - 1
      && orbiquellExtendOpenFence(orbiquellShownBlocks[kept], blocks[kept]))
    return [];
  var gone = orbiquellShownBlocks.splice(kept);
  if (gone.length) {
    var holders = gone.map(function (block) { return block.holder; });
    if (mathJax)
      mathJax.typesetClear(holders);
    holders.forEach(function (holder) { holder.remove(); });
  }
  if (kept === 0)
    content.replaceChildren();
  var added = [];
  for (var i = kept; i < blocks.length; ++i) {
    var holder = orbiquellSanitizedBlock(blocks[i]);
    content.appendChild(holder);
    orbiquellShownBlocks.push({ source: blocks[i], holder: holder, typeset: false });
    added.push(holder);
  }
  return added;
}

// Blocks out of view that wait to be typeset go in order, in frames with no newer text, as many
// as take about this long until the next frame, judged by what the last ones took for their
// formulas and by what laying out and drawing the last such frame took: a long reply streams
// faster than all of it can be typeset, what is seen comes first, and newer text waits one such
// frame at most, also when the blocks next in line hold more math than the last ones. Once no
// text came for a while, the typesetting alone takes that long.
var ORBIQUELL_BACKLOG_MS = 50;
var ORBIQUELL_BACKLOG_MOST_BLOCKS = 16;
var ORBIQUELL_STREAM_PAUSE_MS = 500;
// What a block takes for each of its formulas and one more; a page begins with a guess on the
// safe side.
var orbiquellBacklogWeightMs = 5;
var orbiquellBacklogFrameMs = 15;
var orbiquellBacklogEnded = null;  // when the last backlog step ended, while its frame is to judge
var orbiquellTextCameAt = -Infinity;

function orbiquellJudgeBacklogFrame() {
  if (orbiquellBacklogEnded === null)
    return;
  orbiquellBacklogFrameMs = (orbiquellBacklogFrameMs + performance.now() - orbiquellBacklogEnded) / 2;
  orbiquellBacklogEnded = null;
}

function orbiquellBacklogShareMs() {
  if (performance.now() - orbiquellTextCameAt > ORBIQUELL_STREAM_PAUSE_MS)
    return ORBIQUELL_BACKLOG_MS;
  return Math.max(ORBIQUELL_BACKLOG_MS - orbiquellBacklogFrameMs, ORBIQUELL_BACKLOG_MS / 5);
}

// A block's weight: one, and one for each of its formulas.
function orbiquellBlockWeight(block) {
  return 1 + Math.floor(orbiquellCount(block.source, '$') / 2) + orbiquellCount(block.source, '\\[')
         + orbiquellCount(block.source, '\\(') + orbiquellCount(block.source, '\\begin');
}

// A step that took longer than judged counts at once, a quicker one by a quarter.
function orbiquellJudgeBacklogStep(ms, weight) {
  var each = ms / weight;
  orbiquellBacklogWeightMs = Math.max(each, (3 * orbiquellBacklogWeightMs + each) / 4, 1);
}

// The first of the waiting blocks, and those after it that fit in a step, with their weight.
function orbiquellBacklogBlocks(untypeset) {
  var chosen = [];
  var weight = 0;
  var share = orbiquellBacklogShareMs();
  for (var i = 0; i < untypeset.length && chosen.length < ORBIQUELL_BACKLOG_MOST_BLOCKS; ++i) {
    var next = orbiquellBlockWeight(untypeset[i]);
    if (chosen.length && (weight + next) * orbiquellBacklogWeightMs > share)
      break;
    chosen.push(untypeset[i]);
    weight += next;
  }
  return { blocks: chosen, backlog: true, weight: weight };
}

function orbiquellMathJaxIfReady() {
  var mathJax = window.MathJax;
  return window.orbiquellMathJaxReady && mathJax && mathJax.typesetPromise ? mathJax : null;
}

// Whether the block is in the page's window (all of a page, or the part of a tall one that is
// drawn, which reaches past what is on screen).
function orbiquellInView(holder) {
  var box = holder.getBoundingClientRect();
  return box.bottom >= 0 && box.top <= window.innerHeight;
}

// The untypeset blocks in the page's window. Blocks stand in order down the page: the first one
// not above the window is found by halving, and the ones after it are taken while they begin in it.
function orbiquellSeenBlocks(untypeset) {
  var low = 0;
  var high = untypeset.length;
  while (low < high) {
    var middle = (low + high) >> 1;
    if (untypeset[middle].holder.getBoundingClientRect().bottom < 0)
      low = middle + 1;
    else
      high = middle;
  }
  var seen = [];
  for (var i = low; i < untypeset.length && orbiquellInView(untypeset[i].holder); ++i)
    seen.push(untypeset[i]);
  return seen;
}

function orbiquellBlocksToTypeset(textIsNew) {
  var untypeset = orbiquellShownBlocks.filter(function (block) { return !block.typeset; });
  var seen = orbiquellSeenBlocks(untypeset);
  if (seen.length || textIsNew)
    return { blocks: seen, backlog: false };
  return orbiquellBacklogBlocks(untypeset);
}

// One loop per page renders the latest text; texts that arrive while it waits or typesets replace
// each other, and only the newest is rendered next.
function orbiquellRenderStep() {
  orbiquellJudgeBacklogFrame();
  var mathJax = orbiquellMathJaxIfReady();
  var backlog = mathJax && orbiquellShownBlocks.some(function (block) { return !block.typeset; });
  if (!orbiquellTextIsNew && !backlog) {
    orbiquellLoopRunning = false;
    return;
  }
  var textIsNew = orbiquellTextIsNew;
  if (textIsNew) {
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
    if (!mathJax) {
      // MathJax is late or missing: show the text untypeset; MathJax's ready hook renders again.
      orbiquellShowMarkdown(text, null);
      window.orbiquellShownLength = text.length;
      reportOrbiquellHeight();
      orbiquellRenderStep();
      return;
    }
    window.orbiquellRenderAttempts = 0;
    orbiquellShowMarkdown(text, mathJax);
  }
  // Blocks shown before MathJax was ready are typeset now too.
  var chosen = orbiquellBlocksToTypeset(textIsNew);
  chosen.blocks.forEach(function (block) { block.typeset = true; });
  var holders = chosen.blocks.map(function (block) { return block.holder; });
  var shown = textIsNew ? text.length : window.orbiquellShownLength;
  var began = performance.now();
  (holders.length ? mathJax.typesetPromise(holders) : Promise.resolve()).catch(function () {}).then(function () {
    if (chosen.backlog && holders.length) {
      orbiquellJudgeBacklogStep(performance.now() - began, chosen.weight);
      orbiquellBacklogEnded = performance.now();
    }
    window.orbiquellShownLength = shown;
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
  orbiquellTextCameAt = performance.now();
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
