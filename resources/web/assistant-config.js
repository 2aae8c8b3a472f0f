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
      // Ready only once MathJax's own first pass is over, so no typesetting of ours overlaps it.
      return MathJax.startup.defaultPageReady().then(function () {
        window.orbiquellMathJaxReady = true;
        if (window.renderOrbiquellMarkdown)
          window.renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown || '');
      });
    }
  }
};
