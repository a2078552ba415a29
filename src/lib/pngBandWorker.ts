// Worker: filters and deflates one band of a framed picture at a time.
import type { BandReply, BandRequest } from './frameProtocol';
import { encodeBand } from './png';

self.onmessage = (event: MessageEvent<BandRequest>) => {
  const { rows, above, width, channels, first, last } = event.data;
  let reply: BandReply;
  try {
    const start = performance.now();
    const band = encodeBand(rows, above, width, channels, { first, last });
    reply = { ...band, encodeMs: performance.now() - start };
  } catch (error) {
    reply = { error: error instanceof Error ? error.message : String(error) };
  }
  const transfer = 'chunk' in reply ? [reply.chunk.buffer] : [];
  (self as unknown as Worker).postMessage(reply, transfer);
};
