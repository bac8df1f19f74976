'use strict';
// Cuts a stream into lines at 0x0A, each decoded as UTF-8 only once it is whole, so a character
// split across two reads stays intact.
function onLines(stream, onLine) {
  let pending = Buffer.alloc(0);
  stream.on('data', (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    let start = 0;
    let end;
    while ((end = pending.indexOf(0x0a, start)) >= 0) {
      onLine(pending.toString('utf8', start, end));
      start = end + 1;
    }
    pending = pending.subarray(start);
  });
}

module.exports = { onLines };
