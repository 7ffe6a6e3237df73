// Planted: a frame header, which host code must not include.
#pragma once
