// Command channel of the page: one POST to the command scheme per call, answered exactly once.
// Filled in per web view by the shell: the invoke key and the window's and web view's labels.
//
// The invoke key must stay out of the reach of page scripts: a call that carries it is taken
// as the page's own, body and all. So everything the bridge relies on is taken here, before
// any page script runs, and the objects that carry the key have no prototype: a page script
// that later replaces fetch, a prototype's setter or getter, or a constructor sees the calls
// go by but never the key.
(() => {
  const invokeKey = __INVOKE_KEY__;
  const windowLabel = __WINDOW_LABEL__;
  const webviewLabel = __WEBVIEW_LABEL__;
  const endpoint = __IPC_ENDPOINT__;

  const send = window.fetch.bind(window);
  const apply = Reflect.apply;
  const create = Object.create;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const ownKeys = Object.keys;
  const descriptor = Object.getOwnPropertyDescriptor;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const lowerCase = String.prototype.toLowerCase;
  const blobSize = descriptor(Blob.prototype, 'size').get;
  const blobBytes = Blob.prototype.arrayBuffer;
  const bufferLength = descriptor(ArrayBuffer.prototype, 'byteLength').get;
  const viewBuffer = descriptor(Object.getPrototypeOf(Bytes.prototype), 'buffer').get;
  const viewOffset = descriptor(Object.getPrototypeOf(Bytes.prototype), 'byteOffset').get;
  const viewLength = descriptor(Object.getPrototypeOf(Bytes.prototype), 'byteLength').get;
  const dataViewBuffer = descriptor(DataView.prototype, 'buffer').get;
  const dataViewOffset = descriptor(DataView.prototype, 'byteOffset').get;
  const dataViewLength = descriptor(DataView.prototype, 'byteLength').get;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const responseHeaders = descriptor(Response.prototype, 'headers').get;
  const headerValue = Headers.prototype.get;
  const startsWith = String.prototype.startsWith;

  // Brand checks that a page script cannot fool: the native getters throw on anything else.
  const is = (getter, value) => {
    try {
      apply(getter, value, []);
      return true;
    } catch {
      return false;
    }
  };

  const metadata = freeze({
    currentWindow: freeze({ label: windowLabel }),
    currentWebview: freeze({ windowLabel, label: webviewLabel }),
  });

  // Header names the bridge sets itself; the caller's extra headers cannot replace them.
  const reserved = freeze(['shell-invoke-key', 'content-type']);

  async function toBody(payload, headers) {
    if (is(blobSize, payload)) {
      // The web view cannot hand a Blob request body to the shell: send its bytes instead.
      payload = await apply(blobBytes, payload, []);
    }
    if (is(bufferLength, payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      return new Bytes(payload);
    }
    if (isView(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      if (is(viewBuffer, payload)) {
        return new Bytes(apply(viewBuffer, payload, []), apply(viewOffset, payload, []), apply(viewLength, payload, []));
      }
      return new Bytes(apply(dataViewBuffer, payload, []), apply(dataViewOffset, payload, []),
        apply(dataViewLength, payload, []));
    }
    headers['Content-Type'] = 'application/json';
    return stringify(payload === undefined ? {} : payload);
  }

  async function invoke(cmd, payload, options) {
    const headers = create(null);
    headers['Shell-Invoke-Key'] = invokeKey;
    const body = await toBody(payload, headers);
    const extra = (options && options.headers) || {};
    const names = ownKeys(extra);
    for (let i = 0; i < names.length; i += 1) {
      const name = toText(names[i]);
      const lower = apply(lowerCase, name, []);
      if (lower === reserved[0] || lower === reserved[1]) continue;
      headers[name] = toText(extra[name]);
    }
    const init = create(null);
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    const response = await send(endpoint + encode(toText(cmd)), init);
    // A command that answers with bytes (a file's content) sends them as they are.
    const type = apply(headerValue, apply(responseHeaders, response, []), ['Content-Type']);
    if (type !== null && apply(startsWith, type, ['application/octet-stream'])) {
      return apply(responseBytes, response, []);
    }
    const answer = parse(await apply(responseText, response, []));
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  const publish = (name, value) =>
    define(window, name, { value, writable: false, configurable: false, enumerable: false });
  publish('__shellMetadata', metadata);
  publish('__shellIpc', freeze({ invoke }));
})();
