// Who is on the other end of a loopback TCP connection. Any local user can connect to a port on
// 127.0.0.1, so a listener that hands out sign-ins must check that the peer runs as this user.
// Linux lists every TCP socket with its owner in /proc/net/tcp.

import fs from "node:fs/promises";
import os from "node:os";
import type { Socket } from "node:net";

/** "127.0.0.1", 8080 as the kernel prints it: the raw 32-bit address and the port, in hex. */
function tableAddress(address: string, port: number): string | null {
  const parts = address
    .replace(/^::ffff:/, "")
    .split(".")
    .map(Number);
  if (parts.length !== 4 || parts.some((p) => !Number.isInteger(p) || p < 0 || p > 255)) return null;
  const bytes = os.endianness() === "LE" ? [...parts].reverse() : parts;
  const hex = (n: number, width: number) => n.toString(16).toUpperCase().padStart(width, "0");
  return `${bytes.map((b) => hex(b, 2)).join("")}:${hex(port, 4)}`;
}

/** The uid owning the socket at `peer` connected to `local`, from the table's text; null when not listed. */
export function tcpPeerUid(
  table: string,
  peer: { address: string; port: number },
  local: { address: string; port: number },
): number | null {
  const wantLocal = tableAddress(peer.address, peer.port);
  const wantRemote = tableAddress(local.address, local.port);
  if (!wantLocal || !wantRemote) return null;
  for (const line of table.split("\n")) {
    const f = line.trim().split(/\s+/);
    if (f.length < 8 || f[1] !== wantLocal || f[2] !== wantRemote) continue;
    const uid = Number(f[7]);
    if (Number.isInteger(uid) && uid >= 0) return uid;
  }
  return null;
}

/** Whether the connection's peer is a process of this user; false whenever that cannot be told. */
export async function isOwnUserPeer(socket: Socket, owner = process.getuid?.()): Promise<boolean> {
  const { remoteAddress, remotePort, localAddress, localPort } = socket;
  if (owner === undefined || !remoteAddress || !remotePort || !localAddress || !localPort) return false;
  let table: string;
  try {
    table = await fs.readFile("/proc/net/tcp", "utf8");
  } catch {
    return false;
  }
  const uid = tcpPeerUid(
    table,
    { address: remoteAddress, port: remotePort },
    { address: localAddress, port: localPort },
  );
  return uid === owner;
}
