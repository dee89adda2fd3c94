export { McpSettings } from './mcp/McpSettings';
