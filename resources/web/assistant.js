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

// Replaces display math (\[...\] first, then $$...$$) by placeholder tokens (prefix, index, "@@";
// numbered in the order they stand) so that the Markdown parser leaves it alone. `prefix` defaults
// to a fresh random one.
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
  // Numbered again in the order they stand, so that text added at the end never renumbers a
  // token before it.
  var ordered = [];
  var numbered = {};
  text = text.replace(tokenPattern, function (found, index) {
    var at = Number(index);
    if (at >= segments.length || numbered[at])
      return found;
    numbered[at] = true;
    ordered.push(segments[at]);
    return tokenPrefix + (ordered.length - 1) + '@@';
  });
  return { protectedMarkdown: text, segments: ordered, prefix: tokenPrefix };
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
// The page's placeholder prefix: drawn once, so that a growing reply keeps its placeholders and
// what was parsed before can be kept. The reply never sees it.
var orbiquellPagePrefix = orbiquellNewTokenPrefix();
// What the last render parsed: marked's source (display math stashed), the stashed segments and
// where their tokens stand, the top-level tokens and where each ends, and whether they can be
// built on.
var orbiquellParsed = null;
// The rendered units on show, in order: a top-level block is a unit of its own, unless raw HTML
// before it may reach past its block: everything from the first such block on is one unit (its
// HTML may open an element that holds what follows). Each has its key (its HTML, math put back)
// and its nodes' entries: the node, its rendering before typesetting and whether it was typeset.
var orbiquellShown = [];
// How many blocks before the first changed character are parsed again with it: a block's end can
// depend on the blocks after it (a list item takes in a line a paragraph after it held; a list
// the parser cut from a paragraph at one end goes back into it at the next).
var ORBIQUELL_BLOCKS_PARSED_AGAIN = 3;
// Once the text has not changed for this long, a text parsed in part is parsed whole again and
// what differs is shown: the end of a reply is one parse of it, whatever its blocks did.
var ORBIQUELL_SETTLED_MS = 300;
var orbiquellSettledTimer = null;
var orbiquellParseWhole = false;

var orbiquellSanitizeConfig = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form', 'input', 'button'],
  FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick'],
  RETURN_DOM_FRAGMENT: true
};

function orbiquellConfigureMarked() {
  if (window.orbiquellMarkedConfigured)
    return;
  window.marked.use({ gfm: true, breaks: true });
  window.orbiquellMarkedConfigured = true;
}

// The line endings and leading tabs as marked's lexer makes them, so that offsets in the source
// are offsets in its tokens.
function orbiquellMarkedSource(text) {
  return text.replace(/\r\n|\r/g, '\n').replace(/^( *)(\t+)/gm, function (found, leading, tabs) {
    return leading + '    '.repeat(tabs.length);
  });
}

function orbiquellCommonLength(a, b) {
  if (b.startsWith(a))
    return a.length;
  var low = 0;
  var high = Math.min(a.length, b.length);
  while (low < high) {
    var middle = (low + high + 1) >> 1;
    if (a.slice(0, middle) === b.slice(0, middle))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// `text` stashed and parsed into top-level tokens. The tokens of the last parse that end before
// its first changed character (a changed segment counts where its token stands) are kept, except
// the last few; the rest is parsed again. A text with a reference definition ("]:") is parsed
// whole: a definition changes links anywhere.
function orbiquellParse(text) {
  var stashed = protectDisplayMath(text, orbiquellPagePrefix);
  var source = orbiquellMarkedSource(stashed.protectedMarkdown);
  var places = [];
  var tokenPattern = new RegExp(orbiquellEscapeRegExp(orbiquellPagePrefix) + '(\\d+)@@', 'g');
  var found;
  while ((found = tokenPattern.exec(source)) !== null)
    places[Number(found[1])] = found.index;
  var last = orbiquellParsed;
  var kept = 0;
  var start = 0;
  var buildable = source.indexOf(']:') < 0;
  if (last && last.buildable && buildable && !orbiquellParseWhole) {
    var same = orbiquellCommonLength(last.source, source);
    for (var i = 0; i < last.segments.length; ++i) {
      if (places[i] === undefined || places[i] >= same)
        break;
      if (last.segments[i] !== stashed.segments[i])
        same = places[i];
    }
    while (kept < last.tokens.length && last.ends[kept] <= same)
      ++kept;
    for (var back = 0; kept > 0 && back < ORBIQUELL_BLOCKS_PARSED_AGAIN;) {
      --kept;
      if (last.tokens[kept].type !== 'space')
        ++back;
    }
    while (kept > 0 && last.tokens[kept - 1].type === 'space')
      --kept;
    start = kept ? last.ends[kept - 1] : 0;
  }
  var fresh = source.length > start ? window.marked.lexer(source.slice(start)) : [];
  var tokens = kept ? last.tokens.slice(0, kept) : [];
  var ends = kept ? last.ends.slice(0, kept) : [];
  var end = start;
  fresh.forEach(function (token) {
    end += token.raw.length;
    tokens.push(token);
    ends.push(end);
  });
  orbiquellParsed = {
    source: source,
    segments: stashed.segments,
    tokens: tokens,
    ends: ends,
    // Offsets hold only where the tokens' text is the source's.
    buildable: buildable && end === source.length,
    partial: kept > 0
  };
  orbiquellParseWhole = false;
  return { tokens: tokens, segments: stashed.segments };
}

// The raw HTML a token holds (inline tags and HTML blocks), in the order it stands.
function orbiquellRawHtmlOf(value, found) {
  if (Array.isArray(value)) {
    value.forEach(function (item) { orbiquellRawHtmlOf(item, found); });
  } else if (value && typeof value === 'object') {
    if (value.type === 'html')
      found.push(value.text);
    ['tokens', 'items', 'header', 'rows'].forEach(function (key) {
      if (value[key])
        orbiquellRawHtmlOf(value[key], found);
    });
  }
  return found;
}

var ORBIQUELL_VOID_TAGS = /^(?:area|base|br|col|embed|hr|img|input|keygen|link|meta|param|source|track|wbr)$/;
// Tags whose content the parser reads by other rules, or that move, hold or pass on what stands
// around them (tables, forms, foreign content, the document's own parts).
var ORBIQUELL_WIDE_TAGS = new RegExp('^(?:script|style|textarea|title|xmp|iframe|noembed|noframes|noscript|plaintext|'
                                     + 'template|svg|math|form|frameset|frame|head|body|html|select|option|optgroup|'
                                     + 'table|caption|colgroup|tbody|thead|tfoot|tr|td|th)$');

// Whether a token's raw HTML closes every element it opens, in order, with tags the parser takes
// as they are written: then what follows the token is parsed as if it had none, and the token can
// be rendered on its own. Comments, declarations and everything else count as open.
function orbiquellHtmlCloses(html) {
  var open = [];
  var tag = /<(\/?)([A-Za-z][A-Za-z0-9-]*)[^>]*>|<[!?\/]/g;
  var found;
  while ((found = tag.exec(html)) !== null) {
    if (found[2] === undefined)
      return false;
    var name = found[2].toLowerCase();
    if (ORBIQUELL_WIDE_TAGS.test(name))
      return false;
    if (ORBIQUELL_VOID_TAGS.test(name)) {
      if (found[1])
        return false;  // such as </br>, which the parser takes as <br>
    } else if (!found[1]) {
      open.push(name);
    } else if (open.pop() !== name) {
      return false;
    }
  }
  return open.length === 0;
}

// A top-level token's HTML and whether raw HTML in it may reach past it, worked out once per token.
function orbiquellTokenHtml(token) {
  if (token.orbiquellHtml === undefined) {
    token.orbiquellHtml = window.marked.parser([token]);
    var raw = orbiquellRawHtmlOf(token, []);
    token.orbiquellRawHtml = raw.length > 0 && !orbiquellHtmlCloses(raw.join(''));
  }
  return token.orbiquellHtml;
}

// The units of a parse, each with the HTML to sanitise and its key: the HTML with its segments
// put in, as a token alone does not tell which formula it stands for.
function orbiquellUnits(parsed) {
  var units = [];
  var tail = null;
  var pattern = new RegExp(orbiquellEscapeRegExp(orbiquellPagePrefix) + '(\\d+)@@', 'g');
  function keyOf(html) {
    return html.indexOf(orbiquellPagePrefix) < 0 ? html : html.replace(pattern, function (token, index) {
      var segment = parsed.segments[Number(index)];
      return segment === undefined ? token : '\u0000' + segment + '\u0000';
    });
  }
  parsed.tokens.forEach(function (token) {
    var html = orbiquellTokenHtml(token);
    if (tail || token.orbiquellRawHtml) {
      if (!tail) {
        tail = { html: '', rawHtml: true };
        units.push(tail);
      }
      tail.html += html;
      return;
    }
    if (token.orbiquellKey === undefined)
      token.orbiquellKey = keyOf(html);
    units.push({ html: html, key: token.orbiquellKey });
  });
  if (tail)
    tail.key = keyOf(tail.html);
  return units;
}

// The sanitised tree of one unit, its display math put back: its top-level nodes. A unit that one
// parse of the whole would meet in the body is parsed there: an empty element before it makes the
// parser open the body first, so that what it does only before the body (drop the white space
// after a comment, take a title into the head) does not happen.
function orbiquellUnitNodes(unit, segments, inBody) {
  var html = inBody ? '<span></span>' + unit.html : unit.html;
  var fragment = html ? window.DOMPurify.sanitize(html, orbiquellSanitizeConfig) : null;
  fragment = fragment || document.createDocumentFragment();  // nothing, for HTML that has no body (such as "<!D")
  if (inBody && fragment.firstChild)
    fragment.removeChild(fragment.firstChild);
  restoreDisplayMath(fragment, segments, orbiquellPagePrefix);
  return Array.prototype.slice.call(fragment.childNodes);
}

// The nodes of each of `units`, in order. Blocks without raw HTML in a row are sanitised in one
// go (each call costs a document of its own), a <wbr> between each two, which marked never writes
// and which leaves them as they are, and are split at those again.
function orbiquellBuildUnits(units, segments, inBody) {
  var built = [];
  function alone(unit) {
    built.push(orbiquellUnitNodes(unit, segments, inBody));
    inBody = inBody || unit.html !== '';
  }
  for (var i = 0; i < units.length;) {
    var end = i;
    while (end < units.length && !units[end].rawHtml)
      ++end;
    var run = units.slice(i, Math.max(end, i + 1));
    var parts = [[]];
    if (run.length > 1) {
      orbiquellUnitNodes({ html: run.map(function (unit) { return unit.html; }).join('<wbr>') }, segments, inBody)
        .forEach(function (node) {
          if (node.nodeName === 'WBR')
            parts.push([]);
          else
            parts[parts.length - 1].push(node);
        });
    }
    if (parts.length === run.length && run.length > 1) {
      built.push.apply(built, parts);
      inBody = true;
    } else {
      run.forEach(alone);
    }
    i += run.length;
  }
  return built;
}

function orbiquellNodeKey(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.outerHTML : node.nodeType + ':' + node.nodeValue;
}

function orbiquellEntriesOf(units) {
  var entries = [];
  units.forEach(function (unit) { entries.push.apply(entries, unit.entries); });
  return entries;
}

function orbiquellElementsOf(entries) {
  return entries.map(function (entry) { return entry.node; })
                .filter(function (node) { return node.nodeType === Node.ELEMENT_NODE; });
}

function orbiquellClearShown(mathJax) {
  var elements = orbiquellElementsOf(orbiquellEntriesOf(orbiquellShown));
  if (mathJax && elements.length)
    mathJax.typesetClear(elements);
  orbiquellShown = [];
  orbiquellParsed = null;
}

function orbiquellShowPlain(text) {
  orbiquellClearShown(null);
  var paragraph = document.createElement('p');
  paragraph.textContent = text;
  orbiquellContent().replaceChildren(paragraph);
}

function orbiquellFirstNode(units) {
  for (var i = 0; i < units.length; ++i) {
    if (units[i].entries.length)
      return units[i].entries[0].node;
  }
  return null;
}

// Shows `text` as one render of the whole text would. Units that did not change stay as they are
// (with their typeset math); of those that changed, nodes that render as before are kept, the
// others replaced. Returns the entries that are new.
function orbiquellShowMarkdown(text, mathJax) {
  var content = orbiquellContent();
  var first = orbiquellFirstNode(orbiquellShown);
  if (orbiquellShown.length && (!first || first.parentNode !== content))
    orbiquellClearShown(mathJax);  // the content was replaced by other means
  if (!orbiquellShown.length)
    orbiquellParsed = null;
  var parsed = orbiquellParse(text);
  var units = orbiquellUnits(parsed);
  var same = 0;
  while (same < units.length && same < orbiquellShown.length && units[same].key === orbiquellShown[same].key) {
    units[same].entries = orbiquellShown[same].entries;
    ++same;
  }
  var kept = new Map();
  orbiquellEntriesOf(orbiquellShown.slice(same)).forEach(function (entry) {
    var alike = kept.get(entry.key);
    if (alike)
      alike.push(entry);
    else
      kept.set(entry.key, [entry]);
  });
  var added = [];
  var nodes = document.createDocumentFragment();
  // The parser is in the body once any unit before gave HTML: a block without raw HTML starts
  // with an element.
  var inBody = units.slice(0, same).some(function (unit) { return unit.html !== ''; });
  var built = orbiquellBuildUnits(units.slice(same), parsed.segments, inBody);
  units.slice(same).forEach(function (unit, index) {
    unit.entries = built[index].map(function (node) {
      var key = orbiquellNodeKey(node);
      var alike = kept.get(key);
      var entry = alike && alike.length ? alike.shift() : null;
      if (!entry) {
        entry = { key: key, node: node, typeset: false };
        added.push(entry);
      }
      nodes.appendChild(entry.node);
      return entry;
    });
  });
  var gone = [];
  kept.forEach(function (entries) { gone = gone.concat(entries); });
  var goneElements = orbiquellElementsOf(gone);
  if (mathJax && goneElements.length)
    mathJax.typesetClear(goneElements);
  gone.forEach(function (entry) { entry.node.remove(); });
  if (!orbiquellShown.length) {
    content.replaceChildren(nodes);
  } else {
    var keptEntries = orbiquellEntriesOf(units.slice(0, same));
    var after = keptEntries.length ? keptEntries[keptEntries.length - 1].node : null;
    // Whatever else stands after what is kept is not part of this render.
    while (after ? after.nextSibling : content.firstChild)
      content.removeChild(after ? after.nextSibling : content.firstChild);
    content.appendChild(nodes);
  }
  orbiquellShown = units;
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
    if (orbiquellParsed && orbiquellParsed.partial) {
      clearTimeout(orbiquellSettledTimer);
      orbiquellSettledTimer = setTimeout(orbiquellRenderWhole, ORBIQUELL_SETTLED_MS);
    }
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
  var waiting = orbiquellEntriesOf(orbiquellShown).filter(function (entry) { return !entry.typeset; });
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

// Renders the text on show from one parse of it, unless newer text came meanwhile.
function orbiquellRenderWhole() {
  orbiquellSettledTimer = null;
  if (orbiquellLoopRunning || orbiquellTextIsNew || !orbiquellParsed || !orbiquellParsed.partial)
    return;
  orbiquellParseWhole = true;
  renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown);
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
