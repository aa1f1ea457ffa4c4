// Host: everything the program asks of the machine it runs on, for the
// hosts that answer all of it: the files, their probes, and the console.
#ifndef DEMOPREP_HOST_HOST_H_
#define DEMOPREP_HOST_HOST_H_

#include "host/console_host.h"
#include "host/file_host.h"
#include "host/file_probes.h"

namespace demoprep {

class Host : public FileHost, public FileProbes, public ConsoleHost {};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_HOST_H_
