// Planted: another subsystem's header.
#pragma once
