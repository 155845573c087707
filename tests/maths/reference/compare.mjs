// Compares the converter's MathML with temml's for each expression of expressions.txt, after
// normalising what two good converters may write differently: rows (mrow, mstyle, mpadded,
// semantics; but each base, script, numerator... stays one whole), spaces and their widths,
// invisible operators, styled letters as code points or `mathvariant`, attributes that only tune
// spacing or classes, and a few characters that draw the same (the hyphen and the minus, the two
// circumflexes, ′′ and ″). What is left is structure and characters.
// Usage: node compare.mjs TEMML_MJS EXPRESSIONS OURS DIFFERENCES
// OURS holds the converter's output, a line per expression; DIFFERENCES lists expressions whose
// difference is known and explained ("expression<TAB>why"). Exits 1 on any other difference.
import fs from "node:fs";

const [temmlPath, expressionsPath, oursPath, differencesPath] = process.argv.slice(2);
const temml = (await import(temmlPath)).default;
const expressions = fs.readFileSync(expressionsPath, "utf8").split("\n").filter((l) => l && !l.startsWith("#"));
const ours = fs.readFileSync(oursPath, "utf8").split("\n");
const known = new Map(
  fs.readFileSync(differencesPath, "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
    .map((l) => l.split("\t")));

const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const decode = (s) => s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, e) =>
  e[0] === "#" ? String.fromCodePoint(e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10))
    : entities[e] ?? m);

// A small XML reader: enough for what MathML writers write (no comments, no CDATA).
function parse(xml) {
  const root = { name: "#root", attrs: {}, children: [] };
  const stack = [root];
  const tag = /<(\/?)([a-zA-Z][\w-]*)((?:\s+[\w:-]+(?:="[^"]*")?)*)\s*(\/?)>/g;
  let last = 0, m;
  while ((m = tag.exec(xml))) {
    if (m.index > last) stack.at(-1).children.push({ text: decode(xml.slice(last, m.index)) });
    last = tag.lastIndex;
    if (m[1]) { stack.pop(); continue; }
    const attrs = {};
    for (const a of m[3].matchAll(/([\w:-]+)(?:="([^"]*)")?/g)) attrs[a[1]] = decode(a[2] ?? "");
    const node = { name: m[2], attrs, children: [] };
    stack.at(-1).children.push(node);
    if (!m[4]) stack.push(node);
  }
  return root;
}

const styles = {
  bold: [0x1d400, 0x1d7ce], italic: [0x1d434, 0], "bold-italic": [0x1d468, 0x1d7ce], script: [0x1d49c, 0],
  fraktur: [0x1d504, 0], "double-struck": [0x1d538, 0x1d7d8], "sans-serif": [0x1d5a0, 0x1d7e2], monospace: [0x1d670, 0x1d7f6],
};
const holes = { "italic h": 0x210e, "script B": 0x212c, "script E": 0x2130, "script F": 0x2131, "script H": 0x210b,
  "script I": 0x2110, "script L": 0x2112, "script M": 0x2133, "script R": 0x211b, "script e": 0x212f, "script g": 0x210a,
  "script o": 0x2134, "fraktur C": 0x212d, "fraktur H": 0x210c, "fraktur I": 0x2111, "fraktur R": 0x211c,
  "fraktur Z": 0x2128, "double-struck C": 0x2102, "double-struck H": 0x210d, "double-struck N": 0x2115,
  "double-struck P": 0x2119, "double-struck Q": 0x211a, "double-struck R": 0x211d, "double-struck Z": 0x2124 };
function styled(text, variant) {
  const s = styles[variant];
  if (!s) return text;
  return [...text].map((c) => {
    if (holes[`${variant} ${c}`]) return String.fromCodePoint(holes[`${variant} ${c}`]);
    if (/[A-Z]/.test(c)) return String.fromCodePoint(s[0] + c.charCodeAt(0) - 65);
    if (/[a-z]/.test(c)) return String.fromCodePoint(s[0] + 26 + c.charCodeAt(0) - 97);
    if (/[0-9]/.test(c) && s[1]) return String.fromCodePoint(s[1] + c.charCodeAt(0) - 48);
    return c;
  }).join("");
}

const same = { "-": "−", "\u02c6": "^", "\u00af": "‾", "\u02dc": "~", "\u20d7": "→", "\u2032": "′", "'": "′",
  "\u2223": "|", "\u2225": "‖", "\u2016": "‖", "\u2758": "|", "\u00a0": " ", "\u2044": "/" };
const token = new Set(["mi", "mn", "mo", "mtext"]);
const unwrapped = new Set(["#root", "math", "semantics", "mrow", "mstyle", "mpadded"]);
const dropped = new Set(["annotation"]);
// Elements whose children have places (base, script, numerator...): each child is compared as one
// whole, however either converter groups it.
const placed = new Set(["msub", "msup", "msubsup", "munder", "mover", "munderover", "mfrac", "mroot"]);
const textOf = (node) => node.text ?? node.children.map(textOf).join("");

function normalise(node) {
  if (node.text !== undefined) return [];
  if (dropped.has(node.name)) return [];
  // A space only keeps the words either side of it apart (its width is the converter's choice).
  if (node.name === "mspace") return [{ name: "space" }];
  if (token.has(node.name)) {
    let text = textOf(node);
    const variant = node.attrs.mathvariant;
    if (variant && variant !== "normal") text = styled(text, variant);
    text = [...text.normalize("NFC")].map((c) => same[c] ?? c).join("").replace(/″/g, "′′").replace(/‴/g, "′′′");
    if (node.name === "mtext") text = text.replace(/\s+/g, " ").trim();
    if (node.name === "mo" && /^[\u2061-\u2064]*$/.test(text)) return [];
    const upright = node.name === "mi" && variant === "normal" && [...text].length === 1;
    return [{ name: node.name, text, upright }];
  }
  const children = placed.has(node.name)
    ? node.children.filter((c) => c.text === undefined).map((c) => {
        const parts = normalise(c);
        return parts.length === 1 ? parts[0] : { name: "row", children: parts };
      })
    : node.children.flatMap(normalise);
  if (unwrapped.has(node.name)) return children;
  const out = { name: node.name, children };
  if (node.name === "mfrac") out.thin = /^0(px|em|pt)?$/.test(node.attrs.linethickness ?? "");
  return [out];
}

// Primes are one mark either way (′′ or ″).
function merge(list) {
  const out = [];
  for (const n of list) {
    if (n.children) n.children = merge(n.children);
    if (n.name === "row" && n.children.length === 1) Object.assign(n, n.children[0]);
    const prev = out.at(-1);
    if (prev && prev.name === "mo" && n.name === "mo" && /^′+$/.test(prev.text + n.text)) prev.text += n.text;
    else out.push(n);
  }
  return out.filter((n) => n.name !== "space");
}

const show = (list) => list.map((n) => n.text !== undefined ? `${n.name}${n.upright ? "!" : ""}"${n.text}"`
  : `${n.name}${n.thin ? "[0]" : ""}(${show(n.children)})`).join(" ");

let failures = 0, matched = 0, explained = 0;
expressions.forEach((tex, i) => {
  const theirs = show(merge(normalise(parse(temml.renderToString(tex, { displayMode: true })))));
  const mine = show(merge(normalise(parse(ours[i] ?? ""))));
  if (theirs === mine) { ++matched; return; }
  if (known.has(tex)) { ++explained; return; }
  ++failures;
  console.log(`DIFFERS: ${tex}\n  temml: ${theirs}\n  tolvu: ${mine}`);
});
for (const tex of known.keys())
  if (!expressions.includes(tex)) { ++failures; console.log(`LISTED BUT NOT AN EXPRESSION: ${tex}`); }
console.log(`${matched} passed, ${failures} failed`);
if (explained) console.log(`(${explained} known differences, explained in ${differencesPath})`);
process.exit(failures ? 1 : 0);
