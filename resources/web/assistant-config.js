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
    renderActions: { addMenu: [] }
  },
  startup: {
    pageReady: function () {
      orbiquellFilterFontFamilies(MathJax.startup.document.safe);
      // Ready only once MathJax's own first pass is over, so no typesetting of ours overlaps it.
      return MathJax.startup.defaultPageReady().then(function () {
        window.orbiquellMathJaxReady = true;
        if (window.renderOrbiquellMarkdown)
          window.renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown || '');
      });
    }
  }
};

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
