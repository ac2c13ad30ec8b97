// File URIs for language servers. Only absolute POSIX paths form one; each
// segment is percent-encoded on its own so "/" stays a separator.

export function pathToFileUri(path: string): string {
  if (!path.startsWith('/')) throw new Error(`pathToFileUri expects absolute path, got: ${path}`);
  return 'file://' + path.split('/').map(encodeURIComponent).join('/');
}

export function fileUriToPath(uri: string): string | null {
  if (!uri.startsWith('file://')) return null;
  let rest = uri.slice(7);
  if (rest.startsWith('localhost')) rest = rest.slice(9);
  try {
    return decodeURIComponent(rest);
  } catch {
    return null;
  }
}
