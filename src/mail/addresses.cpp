// (being written)
#include "mail/addresses.h"
