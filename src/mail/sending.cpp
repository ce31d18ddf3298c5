// (being written)
#include "mail/sending.h"
