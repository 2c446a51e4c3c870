# The history lives in RAM: every command would be a write to the flash.

export HISTFILE=/tmp/.busybox_ash_history
