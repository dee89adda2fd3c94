// Addresses as the page shows them: a key pasted into an address's user part
// or query (https://ada:pw@host, https://host/mcp?api_key=…) is put as "[key]",
// the way the server puts one in its sentences; the rest stays as written. A
// key standing as a segment of an address's path (hosted MCP servers:
// https://host/mcp/sk-…/sse) or as a word of a command line (--key=…) comes
// from the server already masked (GET /api/mcp-servers reads them so).

const MASK = '[key]';

function maskedPairs(query: string): string {
  return query
    .split('&')
    .map((pair) => {
      if (!pair) return pair;
      const at = pair.indexOf('=');
      return at < 0 ? MASK : `${pair.slice(0, at)}=${MASK}`;
    })
    .join('&');
}

export function addressWithoutSecrets(address: string): string {
  const hash = address.indexOf('#');
  const beforeHash = hash < 0 ? address : address.slice(0, hash);
  const fragment = hash < 0 ? '' : `#${MASK}`;
  const question = beforeHash.indexOf('?');
  const path = question < 0 ? beforeHash : beforeHash.slice(0, question);
  const query = question < 0 ? '' : `?${maskedPairs(beforeHash.slice(question + 1))}`;
  const scheme = path.indexOf('://');
  const hostStart = scheme < 0 ? 0 : scheme + 3;
  const slash = path.indexOf('/', hostStart);
  const authorityEnd = slash < 0 ? path.length : slash;
  const user = path.lastIndexOf('@', authorityEnd - 1);
  const authority = user >= hostStart ? `${path.slice(0, hostStart)}${MASK}${path.slice(user, authorityEnd)}` : path.slice(0, authorityEnd);
  return authority + path.slice(authorityEnd) + query + fragment;
}
