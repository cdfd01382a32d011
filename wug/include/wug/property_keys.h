// Key names of the TCP engine's settings.
#pragma once

namespace wug {
namespace keys {
// Engine.
inline constexpr const char kName[] = "Name";
// Read by TcpEngine::Create together with kRxThreadNum: the engine runs their sum as threads, and
// at least one, so setting both to 0 still gives one thread.
inline constexpr const char kTxThreadNum[] = "TxThreadNum";
inline constexpr const char kRxThreadNum[] = "RxThreadNum";
// Handler keys hold void* values stored through Property::SetValue(key, void*), each already
// converted to its interface; Property::GetPointer answers null for a value stored as any other
// kind.
inline constexpr const char kEventHandler[] = "EventHandler";
inline constexpr const char kAcceptHandler[] = "AcceptHandler";
inline constexpr const char kConnectHandler[] = "ConnectHandler";
inline constexpr const char kMessageIp[] = "MessageIp";
inline constexpr const char kIsTxLowLatency[] = "IsTxLowLatency";
inline constexpr const char kIsRxLowLatency[] = "IsRxLowLatency";
// Read by Create: 0 or absent means no limit, and once the limit is reached Connect returns null
// and GetLastError says why.
inline constexpr const char kMaxConnections[] = "MaxConnections";
inline constexpr const char kPreSendHandler[] = "PreSendHandler";
inline constexpr const char kPreRecvHandler[] = "PreRecvHandler";
inline constexpr const char kUseDuplexIOActor[] = "UseDuplexIOActor";
inline constexpr const char kRxMemoryPoolSize[] = "RxMemoryPoolSize";
inline constexpr const char kRxMemoryBlockSize[] = "RxMemoryBlockSize";
inline constexpr const char kLocalPortRangeLow[] = "LocalPortRangeLow";
inline constexpr const char kLocalPortRangeHigh[] = "LocalPortRangeHigh";
// Endpoints.
inline constexpr const char kListenIp[] = "ListenIp";
inline constexpr const char kListenPort[] = "ListenPort";
inline constexpr const char kMessageHandler[] = "MessageHandler";
inline constexpr const char kDecodeTemplate[] = "DecodeTemplate";
// The handler's GetPeriodMilli sets how often SendHBMsg runs once connected.
inline constexpr const char kHeartbeatHandler[] = "HeartbeatHandler";
inline constexpr const char kRateControlKBytes[] = "RateControlKBytes";
inline constexpr const char kTxMessageQueueSize[] = "TxMessageQueueSize";
inline constexpr const char kRxMessageQueueSize[] = "RxMessageQueueSize";
// Milliseconds without received bytes before event 3 and a close (events 0 and 2); 0 or absent
// never times out. With a taken SocketReader, only time spent asleep inside Read counts.
inline constexpr const char kHeartbeatTimeoutMilli[] = "HeartbeatTimeoutMilli";
inline constexpr const char kReuseAddr[] = "ReuseAddr";
inline constexpr const char kReusePort[] = "ReusePort";
inline constexpr const char kTcpNoDelay[] = "TcpNoDelay";
// When set, quick acknowledgement is asked for again after every read, because one request does
// not cover later reads.
inline constexpr const char kTcpQuickAck[] = "TcpQuickAck";
inline constexpr const char kSocketSendBufferKBytes[] = "SocketSendBufferKBytes";
inline constexpr const char kSocketRecvBufferKBytes[] = "SocketRecvBufferKBytes";
inline constexpr const char kDirectSend[] = "DirectSend";
inline constexpr const char kRemoteIp[] = "RemoteIp";
inline constexpr const char kRemotePort[] = "RemotePort";
inline constexpr const char kLocalPort[] = "LocalPort";
inline constexpr const char kIsSingleton[] = "IsSingleton";
inline constexpr const char kShareContext[] = "ShareContext";
inline constexpr const char kPrivateContext[] = "PrivateContext";
// Counts attempts after the first, kConnectIntervalMilli apart: for example, 2 allows up to three
// attempts in all.
inline constexpr const char kRetryConnectTimes[] = "RetryConnectTimes";
inline constexpr const char kTxMinResidentMicro[] = "TxMinResidentMicro";
inline constexpr const char kRxMinResidentMicro[] = "RxMinResidentMicro";
inline constexpr const char kConnectIntervalMilli[] = "ConnectIntervalMilli";
inline constexpr const char kLocalIp[] = "LocalIp";
inline constexpr const char kRxMessageBufferKBytes[] = "RxMessageBufferKBytes";
}  // namespace keys
}  // namespace wug
