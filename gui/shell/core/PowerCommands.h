// The power commands of the Computer menu without windows: Wake-on-LAN (a
// magic packet sent from here to the server's address and port) and
// Sleep, Restart and Shutdown through the server. Confirmations and errors
// go through the Prompter; the frame removes the item's children when a
// command says so.
#pragma once

#include "gui/shell/core/KestrevaneProxy.h"

// The six bytes of a physical address "00-1a-2b-3c-4d-5e": of each of the
// first six '-'-separated groups its first two characters as hexadecimal
// digits (any case). False for fewer than six groups, a group shorter than
// two characters or a character that is not a hexadecimal digit.
bool ParseMacAddress(const TString<wchar_t>& text, unsigned char mac[6]);

// The 102-byte magic packet: six 0xFF, then the address sixteen times.
Ref<Buffer<unsigned char>> BuildMagicPacket(const unsigned char mac[6]);

// Sends the packet as one UDP datagram (SO_BROADCAST set) to the address.
// Throws Ref<Net::NetError>.
void SendMagicPacket(Ref<Net::Address> to, const unsigned char mac[6]);

// Whether the commands apply: Wake to any connection but the local one
// (Address "127.0.0.1"), the others also only while logged on.
bool CanWake(Ref<KestrevaneProxy> proxy);
bool CanPowerOff(Ref<KestrevaneProxy> proxy);

// Each command in two halves: what asks the user (user-interface thread)
// and what goes over the network (a worker thread); the whole commands below
// run both on the calling thread.

// Wake, before sending: asks, then reads the connection's physical address;
// a missing or malformed one is shown. False when nothing is to be sent.
bool PrepareWake(Ref<KestrevaneProxy> proxy, unsigned char mac[6]);
// Sends the packet to the proxy's server address and port: the error's
// text, empty when it went.
TString<wchar_t> SendWake(Ref<KestrevaneProxy> proxy, const unsigned char mac[6]);
// Shows a sending error in a box captioned "Wake".
void ShowWakeError(const TString<wchar_t>& text);
// Wake: asks, then sends the packet to the proxy's server address and port.
// A missing or malformed physical address and a network error are shown.
void WakeComputer(Ref<KestrevaneProxy> proxy);

enum class PowerCommand { Sleep, Restart, Shutdown };
// The question of the command; true on Yes.
bool ConfirmPowerCommand(PowerCommand command);
// Calls the server, then closes the connection (Sleep) or logs off
// (Restart, Shutdown).
void RunPowerCommand(Ref<KestrevaneProxy> proxy, PowerCommand command);
// Ask, then run. True when the command ran, so the connection's item loses
// its children; false when the user said No.
bool SleepComputer(Ref<KestrevaneProxy> proxy);
bool RestartComputer(Ref<KestrevaneProxy> proxy);
bool ShutdownComputer(Ref<KestrevaneProxy> proxy);
