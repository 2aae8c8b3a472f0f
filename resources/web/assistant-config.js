// MathJax settings of the assistant's Markdown-and-math page; read by MathJax when it loads.
window.MathJax = {
  tex: {
    inlineMath: [['$', '$'], ['\\(', '\\)']],
    displayMath: [['$$', '$$'], ['\\[', '\\]']],
    processEscapes: true,
    processEnvironments: true,
    packages: { '[+]': ['ams', 'boldsymbol'] }
  },
  loader: { load: ['[tex]/ams', '[tex]/boldsymbol', 'ui/safe'] },
  options: {
    skipHtmlTags: ['script', 'noscript', 'style', 'textarea', 'pre', 'code'],
    renderActions: {
      addMenu: [],
      // A formula typeset before in the same context is not typeset again: a streamed reply
      // replaces the block it grows on each piece, and with it every formula in that block.
      orbiquellReuseFormula: [15, function (doc) { orbiquellFormulas.reuseAll(doc); },
                              function (math) { orbiquellFormulas.reuse(math); }, false],
      orbiquellKeepFormula: [198, function (doc) { orbiquellFormulas.keepAll(doc); },
                             function (math) { orbiquellFormulas.keep(math); }, false]
    }
  },
  startup: {
    pageReady: function () {
      orbiquellFilterFontFamilies(MathJax.startup.document.safe);
      // Ready only once MathJax's own first pass is over, so no typesetting of ours overlaps it.
      return MathJax.startup.defaultPageReady().then(orbiquellWarmUp).then(function () {
        window.orbiquellMathJaxReady = true;
        if (window.renderOrbiquellMarkdown)
          window.renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown || '');
      });
    }
  }
};

// Typesets a few formulas out of sight once the page is up, so that the fonts and the code a
// reply's first formulas need are loaded before a reply streams into it.
function orbiquellWarmUp() {
  var holder = document.createElement('div');
  holder.setAttribute('aria-hidden', 'true');
  holder.style.cssText = 'position: absolute; left: -10000px; top: 0; visibility: hidden;';
  holder.textContent = '$x^2 + \\alpha_i \\le \\sqrt{\\frac{a}{b}}$ and $\\mathbf{v} \\cdot \\boldsymbol{w}$ '
                       + '$$\\sum_{k=1}^{n} \\int_0^\\infty \\left( \\prod_i \\mathbb{R} \\right) \\quad \\text{if } n > 1$$';
  document.body.appendChild(holder);
  function done() {
    MathJax.typesetClear([holder]);
    holder.remove();
    orbiquellFormulas.entries.clear();
  }
  return MathJax.typesetPromise([holder]).then(function () {
    void holder.offsetHeight;  // laid out, so that its fonts are asked for
    return document.fonts ? document.fonts.ready : null;
  }).then(done, done);
}

// \unicode[family]{...} (and any other token given a font family) writes its family into the
// output's style attribute, which the safe mode does not check. The family goes through the safe
// mode's own style filter like every other style a reply can give: what the browser does not take
// as one font-family value, or what the filter refuses, is dropped.
function orbiquellFilterFontFamilies(safe) {
  if (!safe || !safe.filterAttributes || !safe.filterMethods)
    return;
  safe.filterAttributes.set('fontfamily', 'filterFontFamily');
  safe.filterMethods.filterFontFamily = function (safeMode, family) {
    var probe = safeMode.adaptor.node('div');
    safeMode.adaptor.setStyle(probe, 'fontFamily', String(family));
    return safeMode.filterMethods.filterStyle(safeMode, 'fontFamily', probe);
  };
}

// Typeset formulas by what decides their output: display or inline, the font around them and
// their TeX; the latest few hundred used, as a growing block only needs its own again. A formula
// that defines or refers to something (a macro, a label, a tag) is never taken from here and
// empties it, as it may change what others mean.
var orbiquellFormulas = {
  limit: 500,
  entries: new Map(),
  refers: /\\(?:def|gdef|edef|xdef|let|newcommand|renewcommand|providecommand|DeclareMathOperator|newenvironment|renewenvironment|tag|label|ref|eqref|require)(?![A-Za-z])/,
  state: function () { return MathJax._.core.MathItem.STATE; },
  key: function (math) {
    if (this.refers.test(math.math)) {
      this.entries.clear();
      return null;
    }
    var node = math.start && math.start.node;
    var parent = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
    if (!parent)
      return null;
    var style = window.getComputedStyle(parent);
    return [math.display ? 'D' : 'I', style.fontFamily, style.fontSize, style.fontWeight, style.fontStyle,
            math.math].join('\u0000');
  },
  reuse: function (math) {
    var state = this.state();
    if (math.state() >= state.COMPILED || math.isEscaped)
      return;
    var key = this.key(math);
    var kept = key === null ? undefined : this.entries.get(key);
    math.orbiquellKey = key;
    if (kept === undefined)
      return;
    this.entries.delete(key);
    this.entries.set(key, kept);  // used last
    math.typesetRoot = kept.cloneNode(true);
    // Past every step before its insertion: nothing is compiled, measured or typeset for it.
    math.state(state.INSERTED - 1);
    math.orbiquellReused = true;
  },
  keep: function (math) {
    var state = this.state();
    if (math.orbiquellReused || !math.orbiquellKey || !math.typesetRoot || math.state() < state.TYPESET
        || math.state() >= state.INSERTED)
      return;
    this.entries.delete(math.orbiquellKey);
    if (this.entries.size >= this.limit)
      this.entries.delete(this.entries.keys().next().value);  // the one used longest ago
    this.entries.set(math.orbiquellKey, math.typesetRoot.cloneNode(true));
  },
  reuseAll: function (doc) {
    for (var math of doc.math)
      this.reuse(math);
  },
  keepAll: function (doc) {
    for (var math of doc.math)
      this.keep(math);
  }
};
