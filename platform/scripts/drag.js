// Window drag regions: a left press on an element that itself carries data-drag-region (any
// value but "false") moves the window; a double press toggles maximise.
(() => {
  window.addEventListener(
    'mousedown',
    (event) => {
      const target = event.target;
      if (!(target instanceof Element)) return;
      const value = target.getAttribute('data-drag-region');
      if (value === null || value === 'false') return;
      if (event.button !== 0) return;
      if (event.detail !== 1 && event.detail !== 2) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
      window.__shellIpc.invoke(cmd).catch((error) => console.error(error));
    },
    true,
  );
})();
