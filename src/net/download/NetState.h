#pragma once
// Whether this machine has a network connection at all: the downloader uses it to tell
// "no network" from "the server failed".

#include <functional>

// True when an interface other than loopback is up, running and has an address.
bool InternetGetConnectedState();

// Replaces the answer (tests show both texts with it); an empty function restores it.
void SetConnectedStateProbe(std::function<bool()> probe);
