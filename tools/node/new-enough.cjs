// Exits 0 when the Node that runs it can build and test the web page: Vite asks for 20.19 or
// later in the 20 line, or 22.12 or later. Plain old syntax, so that any Node can say no.
var v = process.versions.node.split('.').map(Number);
var major = v[0], minor = v[1];
process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major > 22 ? 0 : 1);
