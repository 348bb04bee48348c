<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>TStpComponentPage</name>
    <message>
        <source>Please choose components for {product} {version}</source>
        <translation>{product} {version} のコンポーネントを選択してください</translation>
    </message>
    <message>
        <source>Please choose one item in each group.</source>
        <translation>各グループから 1 つずつ項目を選択してください。</translation>
    </message>
</context>
<context>
    <name>TStpGetDestinationPage</name>
    <message>
        <source>Select destination for {product} {version}</source>
        <translation>{product} {version} のインストール先を選択してください</translation>
    </message>
    <message>
        <source>Select the directory where you would like to install the {product}.  You must have permission to write to this directory.</source>
        <translation>{product} をインストールするディレクトリを選択してください。このディレクトリへの書き込み権限が必要です。</translation>
    </message>
    <message>
        <source>Install the {product} to:</source>
        <translation>{product} のインストール先:</translation>
    </message>
    <message>
        <source>&amp;Change</source>
        <translation>変更(&amp;C)</translation>
    </message>
    <message>
        <source>Select writable destination...</source>
        <translation>書き込み可能なインストール先を選択...</translation>
    </message>
    <message>
        <source>You do not have permission to write to %1</source>
        <translation>%1 への書き込み権限がありません</translation>
    </message>
    <message>
        <source>The path is on a filesystem which does not have enough free space to accommodate the {product}. The filesystem has %2 MB free; %3 MB are required.</source>
        <translation>このパスのファイル システムには {product} を格納するのに十分な空き領域がありません。空き領域は %2 MB で、%3 MB 必要です。</translation>
    </message>
    <message>
        <source>The directory %1 is not empty.  Select Next if you would like to install to this destination anyway, or Change to choose an alternate destination.</source>
        <translation>ディレクトリ %1 は空ではありません。このままこのインストール先にインストールする場合は [次へ] を、別のインストール先を選ぶ場合は [変更] を選択してください。</translation>
    </message>
    <message>
        <source>You cannot write to %1: %2</source>
        <translation>%1 に書き込めません: %2</translation>
    </message>
</context>
<context>
    <name>TStpHandler</name>
    <message>
        <source>The specified installer could not be found.</source>
        <translation>指定されたインストーラーが見つかりません。</translation>
    </message>
    <message>
        <source>Unknown error code: (%1)</source>
        <translation>不明なエラー コード: (%1)</translation>
    </message>
    <message>
        <source>You have chosen to terminate the installation. Please click &apos;Done&apos; to exit Setup.</source>
        <translation>インストールの中止が選択されました。[完了] をクリックしてセットアップを終了してください。</translation>
    </message>
    <message>
        <source>Another version of this product is already installed. Installation of this version cannot continue. To configure or remove the existing version of this product, use Add/Remove Programs in Control Panel.</source>
        <translation>この製品の別のバージョンが既にインストールされています。このバージョンのインストールを続行できません。既存のバージョンを構成または削除するには、コントロール パネルの [プログラムの追加と削除] を使用してください。</translation>
    </message>
    <message>
        <source>Windows installer could not find an installed product to patch.</source>
        <translation>Windows インストーラーは、修正プログラムを適用するインストール済みの製品を見つけられませんでした。</translation>
    </message>
    <message>
        <source>A restart is required to complete the install.</source>
        <translation>インストールを完了するには再起動が必要です。</translation>
    </message>
</context>
<context>
    <name>TStpInstMsiHandler</name>
    <message>
        <source>Could not locate instmsi executable (%1)</source>
        <translation>instmsi 実行ファイルが見つかりません (%1)</translation>
    </message>
    <message>
        <source>Could not launch Microsoft Installer Runtime installation (%1): %2.</source>
        <translation>Microsoft Installer ランタイムのインストールを起動できませんでした (%1): %2。</translation>
    </message>
    <message>
        <source>The installer %1 was ended by signal %2 (%3).</source>
        <translation>インストーラー %1 はシグナル %2 (%3) によって終了されました。</translation>
    </message>
    <message>
        <source>The installer %1 ended with exit code %2.</source>
        <translation>インストーラー %1 は終了コード %2 で終了しました。</translation>
    </message>
</context>
<context>
    <name>TStpInstallAction</name>
    <message>
        <source>Install Software</source>
        <translation>ソフトウェアのインストール</translation>
    </message>
    <message>
        <source>Welcome to {product} {version} Setup</source>
        <translation>{product} {version} セットアップへようこそ</translation>
    </message>
    <message>
        <source>no help yet</source>
        <translation>ヘルプはまだありません</translation>
    </message>
</context>
<context>
    <name>TStpListPage</name>
    <message>
        <source>Installing {product} {version}</source>
        <translation>{product} {version} をインストールしています</translation>
    </message>
    <message>
        <source>{product} Setup is preparing to install the following software. Please wait...</source>
        <translation>{product} セットアップは次のソフトウェアのインストールを準備しています。しばらくお待ちください...</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>インストールの準備をしています...</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>インストールしています...</translation>
    </message>
    <message>
        <source>No setup configuration was found, so nothing was installed.</source>
        <translation>セットアップ構成ファイルが見つからないため、何もインストールされませんでした。</translation>
    </message>
    <message>
        <source>Setup could not install the software.</source>
        <translation>セットアップはソフトウェアをインストールできませんでした。</translation>
    </message>
    <message>
        <source>{product} is up to date.</source>
        <translation>{product} は最新の状態です。</translation>
    </message>
    <message>
        <source>{product} Setup has finished installing the following software.</source>
        <translation>{product} セットアップは次のソフトウェアのインストールを完了しました。</translation>
    </message>
    <message>
        <source># This file contains disk file usage statistics for {product} {version}
# to generate this file, available free space was tracked on all mounted
# filesystems. If the software was installed to the System drive or a
# filesystem where temporary files are stored, the results might not 
# accurately reflect the amount of space needed to install this software
#
# the columns in the following output are as follows:
# 1) filesystem path
# 2) first sample time
# 3) first sample value
# 4) last sample time
# 5) last sample value
# 6) lowest sample value 
# 7) number of samples 
#---------------------------------------
</source>
        <translation># このファイルには {product} {version} のディスク使用量の統計が含まれています
# このファイルを作成するため、マウントされたすべてのファイルシステムの
# 空き領域を記録しました。ソフトウェアをシステム ドライブまたは一時ファイルを
# 保存するファイルシステムにインストールした場合、この結果は
# このソフトウェアのインストールに必要な領域を正確に表さないことがあります
#
# 以下の出力の列は次のとおりです:
# 1) ファイルシステムのパス
# 2) 最初の測定時刻
# 3) 最初の測定値
# 4) 最後の測定時刻
# 5) 最後の測定値
# 6) 最小の測定値
# 7) 測定回数
#---------------------------------------
</translation>
    </message>
    <message>
        <source>The installation of {product} was cancelled: not all of the following software was installed.</source>
        <translation>{product} のインストールは取り消されました。次のソフトウェアはすべてがインストールされてはいません。</translation>
    </message>
    <message>
        <source>{product} Setup could not install all of the following software.</source>
        <translation>{product} セットアップは次のソフトウェアをすべてインストールすることができませんでした。</translation>
    </message>
    <message>
        <source>{product} Setup needs the computer to be restarted before it can install the rest of the following software.</source>
        <translation>{product} セットアップが次のソフトウェアの残りをインストールするには、コンピューターを再起動する必要があります。</translation>
    </message>
</context>
<context>
    <name>TStpManager</name>
    <message>
        <source>The setup configuration %1 cannot be read: %2</source>
        <translation>セットアップ構成ファイル %1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>The setup configuration %1 is larger than %2 bytes.</source>
        <translation>セットアップ構成ファイル %1 が %2 バイトを超えています。</translation>
    </message>
    <message>
        <source>The setup configuration %1 has no &quot;%2&quot; element.</source>
        <translation>セットアップ構成ファイル %1 に「%2」要素がありません。</translation>
    </message>
    <message>
        <source>this product</source>
        <translation>この製品</translation>
    </message>
    <message>
        <source>(version not known yet)</source>
        <translation>（バージョンはまだ不明）</translation>
    </message>
    <message>
        <source>(not known yet)</source>
        <translation>（まだ不明）</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <source>Could not open file %1: %2</source>
        <translation>ファイル %1 を開けませんでした: %2</translation>
    </message>
    <message>
        <source>The side-bar image %1 cannot be shown: %2</source>
        <translation>サイド バーの画像 %1 を表示できません: %2</translation>
    </message>
    <message>
        <source>number %1</source>
        <translation>%1 番目</translation>
    </message>
    <message>
        <source>The setup configuration %1 cannot be used: its component &quot;%2&quot; names the handler &quot;%3&quot;, which this program does not know.</source>
        <translation>セットアップ構成ファイル %1 は使用できません: コンポーネント「%2」が指定しているハンドラー「%3」は、このプログラムでは認識されません。</translation>
    </message>
</context>
<context>
    <name>TStpMirefoldHandler</name>
    <message>
        <source>Unknown error</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>Copy failed: %1</source>
        <translation>コピーに失敗しました: %1</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>The destination &quot;%1&quot; is not an absolute path</source>
        <translation>インストール先「%1」は絶対パスではありません</translation>
    </message>
    <message>
        <source>%1 is a directory of the documentation itself</source>
        <translation>%1 はドキュメント自体のディレクトリです</translation>
    </message>
    <message>
        <source>%1 was not copied: it leads outside the documentation.</source>
        <translation>%1 はコピーされませんでした: ドキュメントの外を指しています。</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 は通常のファイルではありません</translation>
    </message>
    <message>
        <source>%1 was not copied: it leads back into a directory being copied.</source>
        <translation>%1 はコピーされませんでした: コピー中のディレクトリに戻るリンクです。</translation>
    </message>
    <message>
        <source>%1 was not copied: it is the destination.</source>
        <translation>%1 はコピーされませんでした: インストール先そのものです。</translation>
    </message>
    <message>
        <source>aborted

You may want to remove any files copied to %1.</source>
        <translation>中止されました

%1 にコピーされたファイルを削除してください。</translation>
    </message>
    <message>
        <source>The documentation was copied to %1, but its location could not be recorded in the registry: %2</source>
        <translation>ドキュメントは %1 にコピーされましたが、その場所をレジストリに記録できませんでした: %2</translation>
    </message>
    <message>
        <source>%1 was not copied: that directory is copied once, under another name.</source>
        <translation>%1 はコピーされませんでした: そのディレクトリは別の名前で一度だけコピーされます。</translation>
    </message>
</context>
<context>
    <name>TStpMirefoldIntroPage</name>
    <message>
        <source>{product} {version} Installer</source>
        <translation>{product} {version} インストーラー</translation>
    </message>
    <message>
        <source>Welcome to the {product} installer.&lt;p&gt;This utility will guide you through the process of installing your documentation. If you choose to not install the documentation, you can read it directly off the CD, or access it from our external website. For further details on these choices, please refer to the installation guide provided as a PDF on the Larkspan CD.&lt;p&gt;Click Next to install the {product}.</source>
        <translation>{product} インストーラーへようこそ。&lt;p&gt;このユーティリティは、ドキュメントのインストール手順をご案内します。ドキュメントをインストールしない場合は、CD から直接お読みいただくか、当社の Web サイトでご覧いただけます。これらの方法の詳細については、Larkspan CD に PDF で収録されているインストール ガイドを参照してください。&lt;p&gt;[次へ] をクリックすると {product} をインストールします。</translation>
    </message>
</context>
<context>
    <name>TStpMsiHandler</name>
    <message>
        <source>The package type &quot;%1&quot; is not known: it must be &quot;install&quot; or &quot;patch&quot;.</source>
        <translation>パッケージの種類 &quot;%1&quot; は不明です。&quot;install&quot; または &quot;patch&quot; を指定してください。</translation>
    </message>
    <message>
        <source>The package %1 cannot be found.</source>
        <translation>パッケージ %1 が見つかりません。</translation>
    </message>
    <message>
        <source>The package %1 is not a valid installer package.</source>
        <translation>パッケージ %1 は有効なインストーラー パッケージではありません。</translation>
    </message>
    <message>
        <source>The package %1 could not be opened: %2</source>
        <translation>パッケージ %1 を開けませんでした: %2</translation>
    </message>
</context>
<context>
    <name>TStpRebootPage</name>
    <message>
        <source>Reboot Required </source>
        <translation>再起動が必要です </translation>
    </message>
    <message>
        <source>One of the setup components for {product} needs to have the system rebooted in order to complete installation. Please reboot your computer and then run setup again.</source>
        <translation>{product} のセットアップ コンポーネントの 1 つで、インストールを完了するためにシステムの再起動が必要です。コンピューターを再起動してから、もう一度セットアップを実行してください。</translation>
    </message>
</context>
<context>
    <name>TStpRequirementsPage</name>
    <message>
        <source>System Requirements for {product} {version}</source>
        <translation>{product} {version} のシステム要件</translation>
    </message>
    <message>
        <source>%1 bytes free:%1 kilobytes free:%1 megabytes free:%1 gigabytes free:%1 terabytes free</source>
        <translation>空き %1 バイト:空き %1 キロバイト:空き %1 メガバイト:空き %1 ギガバイト:空き %1 テラバイト</translation>
    </message>
    <message>
        <source>%1 byte free:%1 kilobyte free:%1 megabyte free:%1 gigabyte free:%1 terabyte free</source>
        <translation>空き %1 バイト:空き %1 キロバイト:空き %1 メガバイト:空き %1 ギガバイト:空き %1 テラバイト</translation>
    </message>
    <message>
        <source>{product} {version} cannot be installed at this time because the following resources on this computer are not sufficient:</source>
        <translation>このコンピューターの次のリソースが不足しているため、現在 {product} {version} をインストールできません:</translation>
    </message>
    <message>
        <source>System &amp; Temporary (%1)</source>
        <translation>システムと一時 (%1)</translation>
    </message>
    <message>
        <source>System (%1)</source>
        <translation>システム (%1)</translation>
    </message>
    <message>
        <source>Temporary (%1)</source>
        <translation>一時 (%1)</translation>
    </message>
    <message>
        <source>The system meets the requirements for installing {product} {version}.</source>
        <translation>このシステムは {product} {version} のインストール要件を満たしています。</translation>
    </message>
    <message>
        <source>

If you free space now, this page will be updated to show the results. Note that due to rounding errors and other factors the installation system may require more disk space than requested here. You can continue the installation without addressing these requirements but the installation may fail as a result.</source>
        <translation>

今すぐ空き領域を増やすと、このページが更新されて結果が表示されます。丸め誤差などの理由により、インストール システムがここに示したより多くのディスク領域を必要とする場合があります。これらの要件を満たさずにインストールを続けることもできますが、その場合はインストールが失敗する可能性があります。</translation>
    </message>
    <message>
        <source>%1 bytes:%1 kilobytes:%1 megabytes:%1 gigabytes:%1 terabytes</source>
        <translation>%1 バイト:%1 キロバイト:%1 メガバイト:%1 ギガバイト:%1 テラバイト</translation>
    </message>
    <message>
        <source>%1 byte:%1 kilobyte:%1 megabyte:%1 gigabyte:%1 terabyte</source>
        <translation>%1 バイト:%1 キロバイト:%1 メガバイト:%1 ギガバイト:%1 テラバイト</translation>
    </message>
    <message>
        <source>System Requirements for {product}</source>
        <translation>{product} のシステム要件</translation>
    </message>
    <message>
        <source>System Requirements</source>
        <translation>システム要件</translation>
    </message>
    <message>
        <source>it is larger than %1 bytes.</source>
        <translation>%1 バイトを超えています。</translation>
    </message>
    <message>
        <source>it cannot be read: %1</source>
        <translation>読み込めません: %1</translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot; is negative; it is ignored.</source>
        <translation>%1 の「%2」は負の値のため、無視されます。</translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot; is not a number of bytes; it is ignored.</source>
        <translation>%1 の「%2」はバイト数ではないため、無視されます。</translation>
    </message>
    <message>
        <source>The requirements document in %1: %2</source>
        <translation>%1 の要件文書: %2</translation>
    </message>
    <message>
        <source>
{install_peak} of disk space are required for installation of the software and there are no volumes on this system that have enough free space available: {install_volume_path}, the volume with the most, lacks {install_short}. </source>
        <translation>
ソフトウェアのインストールには {install_peak} のディスク領域が必要ですが、十分な空き領域のあるボリュームがこのシステムにはありません。空き領域が最も多いボリューム {install_volume_path} でも {install_short} 不足しています。</translation>
    </message>
    <message>
        <source>
{install_peak} of disk space are required for installation of the software and there are no volumes on this system that have enough free space available. </source>
        <translation>
ソフトウェアのインストールには {install_peak} のディスク領域が必要ですが、十分な空き領域のあるボリュームがこのシステムにはありません。</translation>
    </message>
    <message>
        <source>
{system_peak} of disk space are required on the system volume ( {system_volume_path} ), {system_short} more than it has free. </source>
        <translation>
システム ボリューム ( {system_volume_path} ) に {system_peak} のディスク領域が必要です。空き領域より {system_short} 多く必要です。</translation>
    </message>
    <message>
        <source>
{temp_peak} of disk space are required on the temporary volume ( {temp_volume_path} ), {temp_short} more than it has free. </source>
        <translation>
一時ボリューム ( {temp_volume_path} ) に {temp_peak} のディスク領域が必要です。空き領域より {temp_short} 多く必要です。</translation>
    </message>
    <message>
        <source>{product} cannot be installed at this time because the following resources on this computer are not sufficient:</source>
        <translation>このコンピューターの次のリソースが不足しているため、現在 {product} をインストールできません:</translation>
    </message>
    <message>
        <source>The software cannot be installed at this time because the following resources on this computer are not sufficient:</source>
        <translation>このコンピューターの次のリソースが不足しているため、現在ソフトウェアをインストールできません:</translation>
    </message>
    <message>
        <source>The system meets the requirements for installing {product}.</source>
        <translation>このシステムは {product} のインストール要件を満たしています。</translation>
    </message>
    <message>
        <source>The system meets the requirements for installing the software.</source>
        <translation>このシステムはソフトウェアのインストール要件を満たしています。</translation>
    </message>
</context>
<context>
    <name>TStpTmpPathPage</name>
    <message>
        <source>Please choose a directory for temporary files</source>
        <translation>一時ファイル用のディレクトリを選択してください</translation>
    </message>
    <message>
        <source>Setup needs to unpack some files to begin installing software. None of the common temporary areas on your system is writable or has enough space to unpack these files. These files will be removed from your system once the software has been installed. Please choose a directory that Setup can use to store temporary files.</source>
        <translation>ソフトウェアのインストールを始めるには、セットアップがいくつかのファイルを展開する必要があります。システムの一般的な一時領域には、書き込みできるものも、これらのファイルを展開する十分な空き領域があるものもありません。これらのファイルはソフトウェアのインストール後にシステムから削除されます。セットアップが一時ファイルの保存に使用できるディレクトリを選択してください。</translation>
    </message>
    <message>
        <source>Temporary Directory:</source>
        <translation>一時ディレクトリ:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>参照...</translation>
    </message>
    <message>
        <source>The path you have entered is writable and contains enough space to install {package}</source>
        <translation>入力されたパスは書き込み可能で、{package} をインストールするのに十分な空き領域があります</translation>
    </message>
    <message>
        <source>The path you have entered is incomplete or cannot be created.</source>
        <translation>入力されたパスは不完全か、作成できません。</translation>
    </message>
    <message>
        <source>The path you have entered is on a filesystem which does not have enough free space for {application} to unpack the files required to install {package}. The filesystem has %1 free kilobytes but %2 are required.</source>
        <translation>入力されたパスのファイルシステムには、{application} が {package} のインストールに必要なファイルを展開するのに十分な空き領域がありません。ファイルシステムの空き領域は %1 キロバイトですが、%2 キロバイトが必要です。</translation>
    </message>
    <message>
        <source>Choose a directory</source>
        <translation>ディレクトリの選択</translation>
    </message>
    <message>
        <source>The path you have entered is on a filesystem where programs cannot be started (it is mounted &quot;noexec&quot;), so the installers that {application} unpacks there could not run. Please choose another directory.</source>
        <translation>入力されたパスのファイルシステムではプログラムを起動できません (&quot;noexec&quot; でマウントされています)。{application} がそこに展開するインストーラーを実行できません。別のディレクトリを選択してください。</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>セットアップ</translation>
    </message>
    <message>
        <source>the software</source>
        <translation>ソフトウェア</translation>
    </message>
    <message>
        <source>The path you have entered can be changed by other users: it belongs to another user, or others may write into it and it is not protected by the sticky bit. They could replace the files that {application} unpacks there. Please choose another directory.</source>
        <translation>入力されたパスは他のユーザーが変更できます: 他のユーザーが所有しているか、他のユーザーが書き込み可能でスティッキー ビットで保護されていません。{application} がそこに展開するファイルを他のユーザーが置き換えるおそれがあります。別のディレクトリを選択してください。</translation>
    </message>
</context>
<context>
    <name>TStpUnpackPage</name>
    <message>
        <source>Unpacking software </source>
        <translation>ソフトウェアを展開しています </translation>
    </message>
    <message>
        <source>Unpacking software</source>
        <translation>ソフトウェアを展開しています</translation>
    </message>
    <message>
        <source>There was an error unpacking the setup files to %1. Please verify that that path exists and is writable. You can click &apos;Back&apos; to specify a new path and try again.</source>
        <translation>セットアップ ファイルを %1 に展開中にエラーが発生しました。そのパスが存在し、書き込み可能であることを確認してください。[戻る] をクリックして別のパスを指定し、やり直すことができます。</translation>
    </message>
</context>
</TS>
