// Libraries bundled after buffer.js share its Buffer class instead of carrying a copy:
// this stands in for require("buffer") and answers the module that buffer.js put on the
// global object (or a module around the class, once the engine has unwrapped it).
var g = globalThis.Buffer;
if (!g) throw new Error("global Buffer missing: buffer.js must load first");
module.exports = typeof g.Buffer === "function" ? g : { Buffer: g };
