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

tip-ioc = Index of cooperation of the chart: 576 for most charts, 288 for a few
tip-lpm = Line rate of the chart, in lines per minute
tip-auto-start = Begin a chart when the start tone is heard
tip-auto-stop = End the chart when the stop tone is heard
tip-slant = Straighten charts whose lines drift against the sound card's clock
tip-invert = Swap black and white
tip-start = Begin a chart now, without waiting for the start tone
tip-stop = End the chart being received
tip-clear = Clear the chart and listen for the next one
tip-phase = Move the line start by { $pixels } pixels
tip-rate = Change the line rate by { $ppm } ppm to straighten a slanted chart
tip-rate-readout = The measured line rate against the nominal one
tip-save = Save the chart shown as a PNG file
