# The widths a release is made of: each is a configure preset whose build
# makes Osvardi-<version>-<width>.zip. A new width is one more entry here.
# Sourced by release.sh and check-reproducible.sh.
release_widths=(win32 win64 winarm64)
