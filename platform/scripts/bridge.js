// Command channel of the page: one POST to the command scheme per call, answered exactly once.
// Filled in per web view by the shell: the invoke key and the window's and web view's labels.
(() => {
  const invokeKey = __INVOKE_KEY__;
  const windowLabel = __WINDOW_LABEL__;
  const webviewLabel = __WEBVIEW_LABEL__;
  const endpoint = __IPC_ENDPOINT__;

  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: windowLabel }),
    currentWebview: Object.freeze({ windowLabel, label: webviewLabel }),
  });

  async function toBody(payload, headers) {
    if (payload instanceof Blob) {
      // The web view crashes on Blob request bodies: send their bytes instead.
      payload = new Uint8Array(await payload.arrayBuffer());
    }
    if (payload instanceof ArrayBuffer) {
      headers['Content-Type'] = 'application/octet-stream';
      return new Uint8Array(payload);
    }
    if (ArrayBuffer.isView(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    }
    headers['Content-Type'] = 'application/json';
    return JSON.stringify(payload === undefined ? {} : payload);
  }

  async function invoke(cmd, payload, options) {
    const headers = { 'Shell-Invoke-Key': invokeKey };
    const body = await toBody(payload, headers);
    const extra = (options && options.headers) || {};
    for (const name of Object.keys(extra)) headers[name] = String(extra[name]);
    const response = await fetch(endpoint + encodeURIComponent(String(cmd)), {
      method: 'POST',
      body,
      headers,
    });
    const answer = JSON.parse(await response.text());
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define('__shellMetadata', metadata);
  define('__shellIpc', Object.freeze({ invoke }));
})();
