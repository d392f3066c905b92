#!/bin/sh
# Runs the window test of remote images in mail bodies (mail_images_test.py)
# in its own D-Bus session.
exec "$(dirname "$0")/in_session.sh" "mail images" mail_images_test.py "$@"
