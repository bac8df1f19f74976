// What the npm package's tests share: the package itself, how this lane's programs are run, and
// the schema validator from the development dependencies CTest installed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { emulator, programPath } from '../lib/proc.mjs';

export const client = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../clients/node');
export const repo = path.resolve(client, '../..');
export const schema = JSON.parse(fs.readFileSync(path.join(client, 'status-message.schema.json'), 'utf8'));

// The options that run this build's program: the Windows build through Wine.
export function optionsFor(name, extra = {}) {
  return { path: programPath(name), ...(emulator ? { launcher: emulator } : {}), ...extra };
}

export function devRequire(id) {
  const deps = process.env.KF_NODE_DEPS ?? path.join(client, 'node_modules');
  return createRequire(path.join(deps, 'noop.js'))(id);
}

// A validator for status messages that also holds the members to the JSON text's order.
export function statusValidator() {
  const Ajv2020 = devRequire('ajv/dist/2020.js');
  const validate = new Ajv2020({ strict: true, allErrors: true }).compile(schema);
  const order = Object.keys(schema.properties);
  return (message) => {
    assert.ok(validate(message), JSON.stringify(validate.errors));
    assert.deepEqual(Object.keys(message), order);
    return message;
  };
}
