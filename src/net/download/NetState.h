#pragma once
// Whether this machine has a network connection at all: the downloader uses it to tell
// "no network" from "the server failed".

// True when an interface other than loopback is up, running and has an address, or
// what the networkUp seam answers.
bool InternetGetConnectedState();
