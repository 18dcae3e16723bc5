type Sdk = typeof import("./sdkParts");

let sdk: Sdk | undefined;

/**
 * The MCP SDK. Loading it builds its schema libraries' validators, some megabytes of heap that
 * an engine with no server in use would carry from start to exit, so it loads the first time a
 * server is reached. The bundle keeps it in the same file and `require` runs its module code
 * right here, synchronously: a first connection starts exactly as it would with the SDK loaded.
 */
export function mcpSdk(): Sdk {
  sdk ??= require("./sdkParts") as Sdk;
  return sdk;
}

/** The SDK if something has loaded it already, without loading it. */
export function mcpSdkIfLoaded(): Sdk | undefined {
  return sdk;
}
