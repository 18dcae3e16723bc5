// Requests to a development cloud address as a test writes them: a bearer token, a JSON body or a
// raw one, and the answer both parsed (null when it is not JSON) and as bytes.
export function cloudCaller(base) {
  return async (method, p, { token, json, body, headers = {} } = {}) => {
    const h = { ...headers };
    if (token) h.authorization = `Bearer ${token}`;
    if (json !== undefined) h['content-type'] = 'application/json';
    const res = await fetch(base + p, { method, headers: h, body: json !== undefined ? JSON.stringify(json) : body });
    const buf = Buffer.from(await res.arrayBuffer());
    let parsed = null;
    try {
      parsed = JSON.parse(buf.toString('utf8'));
    } catch {}
    return { status: res.status, json: parsed, buf };
  };
}
