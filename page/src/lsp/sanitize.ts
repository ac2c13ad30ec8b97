// Hover and completion documentation arrives as Markdown that the client renders
// to HTML; a language server is outside input, so only plain formatting survives.

const allowedTags = new Set([
  'P', 'PRE', 'CODE', 'EM', 'STRONG', 'B', 'I', 'DEL', 'S', 'UL', 'OL', 'LI', 'A', 'H1', 'H2', 'H3', 'H4',
  'H5', 'H6', 'BR', 'HR', 'SPAN', 'DIV', 'BLOCKQUOTE', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD',
]);

// The client colours code blocks with the editor's generated highlight classes
// ("ͼ" and a base-36 count); any other class or style would let outside text
// borrow the page's own looks (a toast, a dialog) over the window.
const highlightClass = /^ͼ[0-9a-z]+(?: ͼ[0-9a-z]+)*$/;

// Deeper markup keeps only its text: the walk is recursive.
const MAX_DEPTH = 32;

// The text under a node, gathered without recursion.
function textOf(node: Node): string {
  let out = '';
  const stack: Node[] = [node];
  while (stack.length > 0) {
    const n = stack.pop()!;
    if (n.nodeType === 3) out += n.textContent ?? '';
    else for (let c = n.lastChild; c; c = c.previousSibling) stack.push(c);
  }
  return out;
}

function clean(node: Node, doc: Document, inCode = false, depth = 0): Node | null {
  if (node.nodeType === 3) return doc.createTextNode(node.textContent ?? '');
  if (node.nodeType !== 1) return null;
  if (depth > MAX_DEPTH) return doc.createTextNode(textOf(node));
  const el = node as Element;
  const code = inCode || el.tagName === 'PRE' || el.tagName === 'CODE';
  const children = [...el.childNodes].map((c) => clean(c, doc, code, depth + 1)).filter((c): c is Node => c !== null);
  if (!allowedTags.has(el.tagName)) {
    // Unknown markup keeps its text, never its element.
    const frag = doc.createDocumentFragment();
    if (el.tagName !== 'SCRIPT' && el.tagName !== 'STYLE') children.forEach((c) => frag.appendChild(c));
    return frag;
  }
  const out = doc.createElement(el.tagName.toLowerCase());
  const cls = el.getAttribute('class')?.trim() ?? '';
  if (inCode && el.tagName === 'SPAN' && highlightClass.test(cls)) out.setAttribute('class', cls);
  if (el.tagName === 'A') {
    const href = el.getAttribute('href') ?? '';
    if (/^https?:\/\//i.test(href)) out.setAttribute('href', href);
  }
  children.forEach((c) => out.appendChild(c));
  return out;
}

export function sanitizeHtml(html: string): string {
  const doc = document;
  const tpl = doc.createElement('template');
  tpl.innerHTML = html;
  const box = doc.createElement('div');
  for (const c of [...tpl.content.childNodes]) {
    const n = clean(c, doc);
    if (n) box.appendChild(n);
  }
  return box.innerHTML;
}
