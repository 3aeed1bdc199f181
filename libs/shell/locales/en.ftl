app-title = Velmaris WEFAX

menu-file = File
menu-view = View
menu-settings = Settings
menu-help = Help
menu-zoom-in = Zoom In
menu-zoom-out = Zoom Out
menu-zoom-reset = Reset Zoom ({ $percent }%)
menu-view-strip = Chart Strip
menu-view-chart = Chart
menu-view-folder = Received Charts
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
label-tuned = tuned { $offset } Hz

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
status-opening = Opening
status-reading = Reading
status-length-from-file = its header was never finished: the length is taken from the file

error-config = Configuration could not be read
error-device-lost = The capture device stopped
error-open-folder = The folder could not be opened
error-open-manual = The manual could not be opened in a browser
error-nothing-to-save = Nothing has been received yet
error-save-failed = The chart could not be saved
error-wav = The recording could not be read

hint-folder-reading = Reading the received-charts folder…
hint-folder-empty = No charts in { $folder } yet
hint-folder-missing = The received-charts folder { $folder } does not exist yet
error-folder-unreadable = The folder { $folder } could not be read: { $reason }
error-chart-open = The chart could not be opened
label-chart-unreadable = Unreadable
label-chart-partial = partial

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

cli-usage = Usage: { $program } [OPTION...] [RECORDING.wav...]
cli-about = Receives radiofax weather charts from the sound card and saves them; WAV recordings decode the same way. Without options it opens its window and decodes the recording given.
cli-hyphen = A recording whose name begins with a hyphen follows -- or is given as ./name.
cli-help = show this help and exit
cli-version = show the version and exit
cli-decode = decode the recordings without a window, save every chart and exit
cli-output = save the decoded charts in FOLDER (with --decode)
cli-headless = listen on the sound card without a window until stopped
cli-device = capture from the input device of this name (with --headless)
cli-ioc = index of cooperation of the charts
cli-lpm = line rate: 60, 90, 100, 120, 180 or 240 (no detection)
cli-no-auto-start = do not start on the APT start tone
cli-no-slant = do not correct slant
cli-inverted = invert black and white
cli-narrow = narrow shift (±150 Hz)

notify-saved = Chart saved

capture-lost = Capture device lost ({ $device }: { $detail }); trying again every { $seconds } s
capture-cannot-open = Capture device could not be opened ({ $device }: { $detail }); trying again every { $seconds } s
capture-not-found = Capture device not found ({ $device }); trying again every { $seconds } s
capture-none = No capture device found; trying again every { $seconds } s

menu-open-recording = Open Recording…
chooser-title = Open Recording
chooser-filter = WAV recordings
chooser-up = Up
chooser-open = Open
chooser-cancel = Cancel
chooser-empty = No folders or WAV recordings here

instance-opened = The running copy opens { $path }.
instance-raised = The running copy was brought to the front.
instance-no-answer = Another copy holds { $lock } but does not answer at { $socket }: { $reason }.

action-viewer-fit = Fit
action-viewer-turn-left = Turn Left
action-viewer-turn-right = Turn Right
action-viewer-current = Back to the Current Chart
tip-viewer-fit = Fit the chart's width to the window and follow the newest line (0, or a double click)
tip-viewer-actual = One screen pixel per chart pixel (1); the wheel or + and - zoom around the pointer, dragging moves the chart
tip-viewer-turn = Turn the chart a quarter turn (R, Shift+R); the next chart is turned the same way
