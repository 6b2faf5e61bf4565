// How a Fennick page leaves the program. A page goes on to its neighbour
// through the wizard runner (its Next or Back, after ending its own modal
// loop), so the page files do not include one another.
#pragma once

// Every regular way out of the program.
[[noreturn]] void EndFennick();
