// The page's own lint rules.
//
// no-silent-catch: a failure is never swallowed. `.catch(() => {})`,
//   `.catch(() => undefined)` (or `void`), the same as the second handler of
//   `.then`, and a catch block with no statement (a comment alone leaves it
//   empty) are refused: show the failure, log it, or turn the throw into the
//   value it stands for (`.catch(() => null)` names "none").
// own-store-writes: a zustand store's state is set only in the module that
//   makes it (`createStore(...)` / `create(...)`); others call its owner's
//   named methods.

function isSilentHandler(node) {
  if (!node || (node.type !== 'ArrowFunctionExpression' && node.type !== 'FunctionExpression')) return false;
  const body = node.body;
  if (body.type === 'BlockStatement') return body.body.length === 0;
  if (body.type === 'Identifier' && body.name === 'undefined') return true;
  if (body.type === 'UnaryExpression' && body.operator === 'void') return true;
  return false;
}

const noSilentCatch = {
  meta: {
    type: 'problem',
    docs: { description: 'a failure is shown, logged, or turned into the value it stands for; never swallowed' },
    messages: {
      silentHandler: 'A failure swallowed by `.catch` with an empty handler: show it (a card with Retry), log it once, or name the value it stands for.',
      emptyCatch: 'An empty catch block (a comment alone leaves it empty): show the failure, log it once, or turn the throw into the value it stands for.',
    },
    schema: [],
  },
  create(context) {
    return {
      CallExpression(node) {
        const callee = node.callee;
        if (callee.type !== 'MemberExpression' || callee.property.type !== 'Identifier') return;
        if (callee.property.name === 'catch' && isSilentHandler(node.arguments[0])) context.report({ node: node.arguments[0], messageId: 'silentHandler' });
        if (callee.property.name === 'then' && node.arguments.length >= 2 && isSilentHandler(node.arguments[1])) context.report({ node: node.arguments[1], messageId: 'silentHandler' });
      },
      CatchClause(node) {
        if (node.body.body.length === 0) context.report({ node, messageId: 'emptyCatch' });
      },
    };
  },
};

const STORE_MAKERS = new Set(['createStore', 'create']);

const ownStoreWrites = {
  meta: {
    type: 'problem',
    docs: { description: "a store's state is set only by the module that makes it" },
    messages: {
      foreignWrite: "`{{name}}.setState` outside the module that makes the store: call a named method of the store's owner instead.",
    },
    schema: [],
  },
  create(context) {
    const owned = new Set();
    const writes = [];
    return {
      VariableDeclarator(node) {
        const init = node.init;
        if (node.id.type === 'Identifier' && init?.type === 'CallExpression') {
          const callee = init.callee.type === 'CallExpression' ? init.callee.callee : init.callee;
          if (callee.type === 'Identifier' && STORE_MAKERS.has(callee.name)) owned.add(node.id.name);
        }
      },
      'CallExpression > MemberExpression.callee'(node) {
        if (node.property.type === 'Identifier' && node.property.name === 'setState' && node.object.type === 'Identifier') writes.push(node);
      },
      'Program:exit'() {
        for (const node of writes) if (!owned.has(node.object.name)) context.report({ node, messageId: 'foreignWrite', data: { name: node.object.name } });
      },
    };
  },
};

export default {
  meta: { name: 'quorvane' },
  rules: { 'no-silent-catch': noSilentCatch, 'own-store-writes': ownStoreWrites },
};
