// Planted: the host's header.
#pragma once
