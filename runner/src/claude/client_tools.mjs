// The page's own tools (mode "door"): each is an in-process MCP tool whose
// call goes out as a client_tool_call frame and waits for the page's result.

const SERVER = 'studio';

export class ClientTools {
  constructor(list, desk) {
    this.list = (Array.isArray(list) ? list : []).filter((tool) => tool && typeof tool.name === 'string' && tool.name);
    this.desk = desk;
  }

  static from(request, desk) {
    if (request.mode !== 'door' || !Array.isArray(request.client_tools) || request.client_tools.length === 0) return null;
    const tools = new ClientTools(request.client_tools, desk);
    return tools.list.length ? tools : null;
  }

  async server(sdk) {
    const { z } = await import('zod');
    const tools = this.list.map((entry) =>
      sdk.tool(entry.name, typeof entry.description === 'string' ? entry.description : '', shapeOf(z, entry), async (args) => {
        const result = await this.desk.call(entry.name, args);
        return { content: [{ type: 'text', text: result.output }], isError: result.is_error };
      }),
    );
    return {
      config: sdk.createSdkMcpServer({ name: SERVER, tools }),
      // The page runs these itself and asks its user where it needs to.
      allowed: this.list.map((entry) => `mcp__${SERVER}__${entry.name}`),
    };
  }
}

function shapeOf(z, entry) {
  const schema = entry.input_schema ?? entry.inputSchema ?? entry.parameters;
  if (!schema || typeof schema !== 'object') return {};
  try {
    const converted = z.fromJSONSchema(schema);
    return converted?.shape ?? {};
  } catch {
    return {};
  }
}
