// The library that endpoint code sees, as one script of ours run before each
// endpoint module: records, accounts, secrets, hashing, logging, outbound
// calls, answers and refusals, and the two entry points describe and run.
#include "prelude.hpp"

namespace quorvane::api {

// The outer function keeps helpers such as call and Reply private; endpoint code sees just what is
// hung on globalThis. __host must exist before the script runs, because g.secrets is fetched at
// once, while __route is read when __describe or __run is called and so may be set later. call
// sends its arguments as a JSON list and throws an err answer as an Error with refusal set, the
// mark that fail sets too. __run catches what the handler throws: with the mark it answers
// refused, without it threw. A handler returning nothing gives 204, a plain value 200, a Reply its
// own status.
const char* const kEndpointPrelude = R"JS((function () {
  "use strict";
  const g = globalThis;

  function call(op, ...args) {
    const answer = JSON.parse(__host(op, JSON.stringify(args)));
    if (answer.err) {
      const e = new Error(answer.err.message);
      e.status = answer.err.status;
      e.code = answer.err.code;
      e.fields = answer.err.fields;
      e.refusal = true;
      throw e;
    }
    return answer.ok;
  }

  g.db = {
    list: (collection, query) => call("db.list", collection, query == null ? {} : query),
    get: (collection, id) => call("db.get", collection, id),
    create: (collection, record = {}) => call("db.create", collection, record),
    update: (collection, id, changes = {}) => call("db.update", collection, id, changes),
    delete: (collection, id) => call("db.delete", collection, id),
  };

  g.auth = {
    user: (who) => call("auth.user", who),
    createUser: (email, password, role = null) => call("auth.createUser", email, password, role),
    setPassword: (who, password) => call("auth.setPassword", who, password),
    setRole: (who, role) => call("auth.setRole", who, role),
    signInAs: (who) => call("auth.signInAs", who),
  };

  g.secrets = call("secrets");

  g.crypto = {
    randomToken: (bytes = 32) => call("crypto.randomToken", bytes),
    sha256: (text) => call("crypto.sha256", String(text)),
    hmacSha256: (key, text) => call("crypto.hmacSha256", String(key), String(text)),
  };

  function shown(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? value.message + "\n" + value.stack : String(value.message);
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (_) {
      return String(value);
    }
  }

  function log(...parts) {
    call("log", parts.map(shown).join(" "));
  }
  g.console = { log: log, info: log, warn: log, error: log, debug: log };

  g.fetch = async function (url, options = {}) {
    const o = options == null ? {} : options;
    let body = null;
    let made = false;
    if (o.body != null) {
      if (typeof o.body === "string") {
        body = o.body;
      } else {
        body = JSON.stringify(o.body);
        made = true;
      }
    }
    const headers = Object.assign({}, o.headers == null ? {} : o.headers);
    if (made && !Object.keys(headers).some((name) => name.toLowerCase() === "content-type")) {
      headers["content-type"] = "application/json";
    }
    const answer = call("fetch", {
      url: String(url),
      method: o.method == null ? "GET" : String(o.method).toUpperCase(),
      headers: headers,
      body: body,
    });
    return {
      ok: answer.status >= 200 && answer.status <= 299,
      status: answer.status,
      headers: answer.headers,
      text: async () => answer.body,
      json: async () => JSON.parse(answer.body),
    };
  };

  class Reply {
    constructor(status, body, headers) {
      this.status = status;
      this.body = body;
      this.headers = headers == null ? {} : headers;
    }
  }
  g.reply = (status, body, headers) => new Reply(status, body, headers);

  g.fail = (status, message, fields) => {
    const e = new Error(String(message));
    e.status = status;
    e.code = "refused";
    e.fields = fields == null ? null : fields;
    e.refusal = true;
    throw e;
  };

  g.__describe = () => {
    const route = g.__route;
    const methods = ["GET", "POST", "PUT", "PATCH", "DELETE"].filter((m) => typeof route[m] === "function");
    return JSON.stringify({ methods: methods, access: route.access === undefined ? null : route.access });
  };

  function thrown(e) {
    if (e instanceof Error) return e.stack ? e.message + "\n" + e.stack : String(e.message);
    return shown(e);
  }

  g.__run = async (method, text) => {
    try {
      const request = JSON.parse(text);
      const result = await g.__route[method](request);
      if (result instanceof Reply) {
        return JSON.stringify({
          status: result.status,
          body: result.body === undefined ? null : result.body,
          headers: result.headers,
        });
      }
      if (result === undefined || result === null) return JSON.stringify({ status: 204, body: null, headers: {} });
      return JSON.stringify({ status: 200, body: result, headers: {} });
    } catch (e) {
      try {
        if (e !== null && typeof e === "object" && e.refusal === true) {
          return JSON.stringify({
            refused: { status: e.status, code: e.code, message: e.message, fields: e.fields == null ? null : e.fields },
          });
        }
        return JSON.stringify({ threw: thrown(e) });
      } catch (again) {
        return JSON.stringify({ threw: thrown(again) });
      }
    }
  };
})();
)JS";

}  // namespace quorvane::api
