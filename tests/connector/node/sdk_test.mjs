// A real MCP client against the connector: the official TypeScript SDK spawns the built program, lists
// its tools and calls vireon_health and vireon_query against the test database.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

function postgresEnv() {
  const file = `${process.env.CORVELLA_TEST_RUN_DIR}/postgres.env`;
  const values = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) values[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return values;
}

test("the SDK lists the tools and calls health and query", async () => {
  const pg = postgresEnv();
  const transport = new StdioClientTransport({
    command: `${process.env.CORVELLA_BIN_DIR}/corvella-vireon-mcp`,
    args: [],
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      VIREON_HOST: pg.PG_HOST,
      VIREON_PORT: pg.PG_TLS_PORT,
      VIREON_DATABASE: pg.PG_DATABASE,
      VIREON_USERNAME: pg.PG_RO_USER,
      VIREON_PASSWORD: pg.PG_RO_PASSWORD,
      VIREON_SSLMODE: "require",
      SSL_CERT_FILE: pg.PG_CA_FILE,
    },
    stderr: "inherit",
  });
  const client = new Client({ name: "corvella-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: "corvella-vireon-mcp", version: "0.1.0" });
    assert.match(client.getInstructions() ?? "", /^vireon MCP sidecar, connected to host `127\.0\.0\.1`/);

    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      [
        "vireon_connection_info",
        "vireon_discover_schema",
        "vireon_forms_plan",
        "vireon_forms_read",
        "vireon_health",
        "vireon_query",
        "vireon_test_connection",
        "vireon_validate_schema",
      ],
    );
    for (const tool of tools) assert.equal(tool.inputSchema.type, "object");

    // The SDK checks structured content against each tool's output schema.
    const health = await client.callTool({ name: "vireon_health", arguments: {} });
    assert.equal(health.isError, false);
    assert.deepEqual(health.structuredContent, { status: "ok", version: "0.1.0" });
    assert.equal(health.content[0].text, '{"status":"ok","version":"0.1.0"}');

    const query = await client.callTool({
      name: "vireon_query",
      arguments: { sql: "SELECT ident, name FROM patient ORDER BY ident", limit: 2 },
    });
    assert.equal(query.isError, false);
    assert.equal(query.structuredContent.ok, true);
    assert.equal(query.structuredContent.row_count, 2);
    assert.deepEqual(JSON.parse(query.structuredContent.rows), [
      { ident: 1, name: "Muster" },
      { ident: 2, name: "Beispiel" },
    ]);
    assert.equal(query.structuredContent.error, undefined);

    const refused = await client.callTool({ name: "vireon_query", arguments: { sql: "DELETE FROM patient" } });
    assert.equal(refused.structuredContent.ok, false);
    assert.equal(refused.structuredContent.error, "Only SELECT queries allowed. Use import tools for writes.");
  } finally {
    await client.close();
  }
});
