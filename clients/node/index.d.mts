// The ESM entry point's declarations: the same as the CommonJS one's (index.mjs re-exports it).
export * from './index.js';
