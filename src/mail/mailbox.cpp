// (being written)
#include "mail/mailbox.h"
