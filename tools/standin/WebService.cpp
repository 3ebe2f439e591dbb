#include "Standin.h"

#include <httplib.h>

void RegisterWebService(httplib::Server&, const StandinOptions&) {}
