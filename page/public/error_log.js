// Collects the page's errors from the first moment, before the modules run,
// for the automation probe. A file of its own: the page allows no inline script.
(function () {
  var errors = (window.__tavikErrors = []);
  window.addEventListener('error', function (e) {
    errors.push('err:' + ((e.error && e.error.stack) || e.message));
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    errors.push('rej:' + ((r && r.stack) || r));
  });
  var consoleError = console.error;
  console.error = function () {
    errors.push('console:' + Array.prototype.map.call(arguments, String).join(' '));
    return consoleError.apply(console, arguments);
  };
})();
