app-title = Velmaris WEFAX

menu-file = ファイル
menu-view = 表示
menu-settings = 設定
menu-help = ヘルプ
menu-zoom-in = 拡大
menu-zoom-out = 縮小
menu-zoom-reset = 拡大率をリセット ({ $percent }%)
menu-view-strip = チャート帯
menu-view-chart = チャート
menu-view-folder = 受信したチャート
menu-open-received = 受信フォルダーを開く
menu-open-config = 設定フォルダーを開く
menu-quit = 終了
menu-language = 言語
menu-manual = マニュアル

input-device = 入力デバイス

action-save-chart = 画像を保存…
action-auto-save = 受信画像を自動保存
action-infer-lpm = 走査速度を自動判別
action-narrow-shift = ナローシフト (±150 Hz)
action-auto-start = 自動開始
action-auto-stop = 自動停止
action-slant = 傾き補正
action-invert = 白黒反転
action-start = 開始
action-stop = 停止
action-clear = 消去
action-save = 保存

label-phase = 位相
label-slant = 速度
label-signal = 信号
label-apt = APT
label-tuned = 同調ずれ { $offset } Hz

state-idle = 待機中
state-starting = 開始トーン
state-phasing = 位相合わせ
state-imaging = 受信中
state-complete = 受信完了
state-stopped = 中断
state-with-format = { $state } · { $format }
state-with-lines = { $state } · { $format } · { $lines } 行

status-no-audio = 入力デバイスなし
hint-drop-wav = WAV ファイルをここにドロップするか、受信機を合わせてください
status-saved = 保存しました
status-opening = 開いています
status-reading = 読み込み中
status-length-from-file = ヘッダーが未完成のため、長さはファイルから求めました

error-config = 設定を読み込めませんでした
error-device-lost = 入力デバイスが停止しました
error-open-folder = フォルダーを開けませんでした
error-open-manual = マニュアルをブラウザーで開けませんでした
error-nothing-to-save = まだ何も受信していません
error-save-failed = 画像を保存できませんでした
error-wav = 録音を読み込めませんでした

hint-folder-reading = 受信チャートのフォルダーを読み込んでいます…
hint-folder-empty = { $folder } にはまだチャートがありません
hint-folder-missing = 受信チャートのフォルダー { $folder } はまだありません
error-folder-unreadable = フォルダー { $folder } を読み込めませんでした: { $reason }
error-chart-open = チャートを開けませんでした
label-chart-unreadable = 読み込めません
label-chart-partial = 途中まで

tip-ioc = チャートの協調係数 (IOC): ほとんどは 576、一部は 288
tip-lpm = チャートの走査速度 (毎分の行数)
tip-auto-start = 開始トーンを受けたら受信を始める
tip-auto-stop = 停止トーンを受けたら受信を終える
tip-slant = サウンドカードのクロックとのずれで傾いた画像をまっすぐにする
tip-invert = 白と黒を入れ替える
tip-start = 開始トーンを待たずに今すぐ受信を始める
tip-stop = 受信中の画像を終える
tip-clear = 画像を消去して次の受信を待つ
tip-phase = 行の開始位置を { $pixels } ピクセル動かす
tip-rate = 走査速度を { $ppm } ppm 変えて傾いた画像をまっすぐにする
tip-rate-readout = 公称値に対する実測の走査速度
tip-save = 表示中の画像を PNG ファイルとして保存する

cli-usage = 使い方: { $program } [オプション...] [録音.wav...]
cli-about = サウンドカードから無線ファクスの気象図を受信して保存します。WAV 録音も同じように復号します。オプションがなければウィンドウを開き、指定された録音を復号します。
cli-hyphen = 名前がハイフンで始まる録音は -- の後に置くか、./名前 の形で指定します。
cli-help = このヘルプを表示して終了します
cli-version = バージョンを表示して終了します
cli-decode = ウィンドウなしで録音を復号し、すべての図を保存して終了します
cli-output = 復号した図を FOLDER に保存します (--decode と共に)
cli-headless = 止められるまでウィンドウなしでサウンドカードを受信します
cli-device = この名前の入力デバイスから取り込みます (--headless と共に)
cli-ioc = 図の IOC (協調指数)
cli-lpm = 走査速度: 60、90、100、120、180、240 (自動判別なし)
cli-no-auto-start = APT 開始トーンで開始しません
cli-no-slant = 傾きを補正しません
cli-inverted = 白黒を反転します
cli-narrow = ナローシフト (±150 Hz)

notify-saved = 画像を保存しました

capture-lost = 入力デバイスが失われました（{ $device }: { $detail }）。{ $seconds } 秒ごとに再試行します
capture-cannot-open = 入力デバイスを開けませんでした（{ $device }: { $detail }）。{ $seconds } 秒ごとに再試行します
capture-not-found = 入力デバイスが見つかりません（{ $device }）。{ $seconds } 秒ごとに再試行します
capture-none = 入力デバイスがありません。{ $seconds } 秒ごとに再試行します

menu-open-recording = 録音を開く…
chooser-title = 録音を開く
chooser-filter = WAV 録音
chooser-up = 上へ
chooser-open = 開く
chooser-cancel = キャンセル
chooser-empty = フォルダーも WAV 録音もありません

instance-opened = 起動中のプログラムが { $path } を開きます。
instance-raised = 起動中のプログラムを前面に出しました。
instance-no-answer = 別のプログラムが { $lock } を使用中ですが、{ $socket } で応答しません: { $reason }。

action-viewer-fit = 幅に合わせる
action-viewer-turn-left = 左に回転
action-viewer-turn-right = 右に回転
action-viewer-current = 受信中のチャートに戻る
tip-viewer-fit = チャートの幅をウィンドウに合わせ、最新のラインを追います (0 またはダブルクリック)
tip-viewer-actual = 画面の1ピクセルをチャートの1ピクセルにします (1)。ホイールか + と - でポインターの位置を中心に拡大縮小し、ドラッグでチャートを動かします
tip-viewer-turn = チャートを90度回転します (R、Shift+R)。次のチャートも同じ向きになります
