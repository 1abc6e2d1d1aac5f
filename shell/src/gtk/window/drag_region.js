// Drag regions: a press of the primary button on an element carrying the
// drag-region attribute (any value but "false") moves the window, and a
// double press toggles maximize. The element's own default and the page's
// other listeners do not see that press.
(function () {
  'use strict';
  const bridge = window.__velloran;
  if (!bridge) return;
  const invoke = bridge.invoke;
  const attribute = 'data-velloran-drag-region';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    const target = e.target;
    if (!target || typeof target.getAttribute !== 'function') return;
    const value = target.getAttribute(attribute);
    if (value === null || value === 'false') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(function () {});
    } else if (e.detail === 1) {
      invoke('plugin:window|start_dragging', {}).catch(function () {});
    }
  });
})();
