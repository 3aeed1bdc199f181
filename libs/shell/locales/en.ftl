app-title = Velmaris WEFAX

menu-file = File
menu-view = View
menu-settings = Settings
menu-help = Help
menu-zoom-in = Zoom In
menu-zoom-out = Zoom Out
menu-zoom-reset = Reset Zoom ({ $percent }%)
menu-open-received = Open Received Folder
menu-open-config = Open Config Folder
menu-quit = Quit
menu-language = Language
menu-manual = Manual

input-device = Input device

action-save-chart = Save Chart…
action-auto-save = Save Charts Automatically
action-infer-lpm = Detect Line Rate
action-narrow-shift = Narrow Shift (±150 Hz)
action-auto-start = Auto start
action-auto-stop = Auto stop
action-slant = Slant
action-invert = Invert
action-start = Start
action-stop = Stop
action-clear = Clear
action-save = Save

label-phase = Phase
label-slant = Rate
label-signal = Signal
label-apt = APT

state-idle = LISTENING
state-starting = START TONE
state-phasing = PHASING
state-imaging = RECEIVING
state-complete = COMPLETE
state-stopped = STOPPED
state-with-format = { $state } · { $format }
state-with-lines = { $state } · { $format } · { $lines } lines

status-no-audio = No input device
hint-drop-wav = Drop a WAV recording here, or tune a receiver in
status-saved = Saved
status-reading = Reading

error-config = Configuration could not be read
error-device-lost = The capture device stopped
error-open-folder = The folder could not be opened
error-open-manual = The manual could not be opened in a browser
error-nothing-to-save = Nothing has been received yet
error-save-failed = The chart could not be saved
error-wav = The recording could not be read
