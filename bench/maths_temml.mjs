// temml on the same formulas as bench/maths_lines.cpp, for bench/maths.sh: each line of standard
// input one display formula, converted ROUNDS times; prints MB/s of TeX.
// Usage: node maths_temml.mjs TEMML_MJS ROUNDS < formulas
import fs from "node:fs";

const [temmlPath, rounds] = process.argv.slice(2);
const temml = (await import(temmlPath)).default;
const lines = fs.readFileSync(0, "utf8").split("\n").filter((l) => l).map((l) => l.replace(/\\n(?![A-Za-z])/g, "\n"));
const bytes = lines.reduce((n, l) => n + Buffer.byteLength(l), 0);
for (const l of lines.slice(0, 200)) temml.renderToString(l, { displayMode: true, throwOnError: false });  // warm up
let written = 0;
const start = process.hrtime.bigint();
for (let r = 0; r < Number(rounds); ++r)
  for (const l of lines) written += temml.renderToString(l, { displayMode: true, throwOnError: false }).length;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`${lines.length} formulas, ${bytes} bytes of TeX x ${rounds} in ${seconds.toFixed(3)} s: ` +
  `${(bytes * rounds / seconds / 1e6).toFixed(1)} MB/s (${written} characters written)`);
