# ARM64 programs in the drop: filled in below.
