// (being written)
#include "mail/delivery.h"
