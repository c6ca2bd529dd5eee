'use strict';
// How the stand-ins (this one and tools/lottery-sim) read a request's body:
// the one reader of both, so that their limits and refusals cannot drift.

// The body of `req` as UTF-8 text; past `limit` bytes it is refused with
// status 413 and the request is cut off.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error('body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// The body as a JSON object; a blank one is {}. Anything else is refused
// with status 400, in the words `refusal(why)` gives for what went wrong.
async function readJsonObject(req, limit, refusal) {
  const text = await readBody(req, limit);
  if (text.trim() === '') return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    throw Object.assign(new Error(refusal(err)), { status: 400 });
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw Object.assign(new Error(refusal(new Error('not an object'))), { status: 400 });
  }
  return value;
}

module.exports = { readBody, readJsonObject };
