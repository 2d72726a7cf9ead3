#pragma once
// The messages between the program and its crash-report server, one per packet of a
// SOCK_SEQPACKET Unix socket. Both ends are built from these sources in one build and ship
// together (the executable and its desktop module), so the records are sent as they lie in
// memory; a packet of the wrong size or kind is refused.
#include <sys/types.h>

#include <cstdint>

#include "crash_report/registers.hpp"

namespace velquor::crash_report {

enum class MessageKind : std::uint32_t {
  Hello = 1,     // client -> server, first message
  HelloAck = 2,  // server -> client: the server is ready and may trace the client
  Ping = 3,      // client -> server, every second
  Goodbye = 4,   // client -> server: the program ends normally
  Crash = 5,     // client -> server, from the crash handler
  DumpDone = 6,  // server -> client: the dump is written (or could not be)
};

struct HelloMessage {
  MessageKind kind = MessageKind::Hello;
  std::int32_t pid = 0;
};

struct HelloAckMessage {
  MessageKind kind = MessageKind::HelloAck;
  std::int32_t server_pid = 0;
};

struct SimpleMessage {
  MessageKind kind = MessageKind::Ping;
  std::uint32_t reserved = 0;
};

struct CrashMessage {
  MessageKind kind = MessageKind::Crash;
  std::int32_t pid = 0;
  std::int32_t tid = 0;
  std::int32_t signo = 0;
  std::int32_t code = 0;
  std::uint32_t reserved = 0;
  std::uint64_t fault_address = 0;
  ThreadRegisters registers;  // at the fault, from the signal's context
};

struct DumpDoneMessage {
  MessageKind kind = MessageKind::DumpDone;
  std::int32_t written = 0;  // 1 when a dump was written
};

// Time-outs of the rendezvous.
inline constexpr int kConnectTimeoutMs = 3000;  // client: reaching the server
inline constexpr int kStaleTimeoutMs = 5000;    // server: silence after which it ends
inline constexpr int kPingIntervalMs = 1000;
inline constexpr int kDumpWaitMs = 10000;  // crash handler: waiting for the dump

}  // namespace velquor::crash_report
