<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>Kernel</name>
    <message>
        <source>The operation completed successfully.</source>
        <translation>この操作を正しく終了しました。</translation>
    </message>
    <message>
        <source>The system cannot find the file specified.</source>
        <translation>指定されたファイルが見つかりません。</translation>
    </message>
    <message>
        <source>Access is denied.</source>
        <translation>アクセスが拒否されました。</translation>
    </message>
    <message>
        <source>The handle is invalid.</source>
        <translation>ハンドルが無効です。</translation>
    </message>
    <message>
        <source>The parameter is incorrect.</source>
        <translation>パラメーターが間違っています。</translation>
    </message>
    <message>
        <source>More data is available.</source>
        <translation>データがさらにあります。</translation>
    </message>
    <message>
        <source>No more data is available.</source>
        <translation>データはこれ以上ありません。</translation>
    </message>
    <message>
        <source>Illegal operation attempted on a registry key that has been marked for deletion.</source>
        <translation>削除の対象としてマークされたレジストリ キーに対して不正な操作が試みられました。</translation>
    </message>
    <message>
        <source>There is not enough memory to complete the operation.</source>
        <translation>この操作を完了するのに十分なメモリがありません。</translation>
    </message>
    <message>
        <source>There is not enough space on the disk.</source>
        <translation>ディスクに十分な空き領域がありません。</translation>
    </message>
    <message>
        <source>The registry database is damaged.</source>
        <translation>レジストリ データベースが壊れています。</translation>
    </message>
    <message>
        <source>The registry could not read or write its database file.</source>
        <translation>レジストリのデータベース ファイルを読み書きできませんでした。</translation>
    </message>
    <message>
        <source>The system cannot open the device or file specified.</source>
        <translation>指定されたデバイスまたはファイルを開けません。</translation>
    </message>
    <message>
        <source>The user cancelled the installation.</source>
        <translation>ユーザーがインストールを取り消しました。</translation>
    </message>
    <message>
        <source>Fatal error during installation.</source>
        <translation>インストール中に致命的なエラーが発生しました。</translation>
    </message>
    <message>
        <source>SQL query syntax invalid or unsupported.</source>
        <translation>SQL クエリの構文が無効か、サポートされていません。</translation>
    </message>
    <message>
        <source>Another installation is already in progress. Complete that installation before proceeding with this install.</source>
        <translation>別のインストールが既に実行中です。そのインストールを完了してから、このインストールを続けてください。</translation>
    </message>
    <message>
        <source>This installation package could not be opened. Verify that the package exists and that you can access it.</source>
        <translation>このインストール パッケージを開けませんでした。パッケージが存在し、アクセスできることを確認してください。</translation>
    </message>
    <message>
        <source>This installation package could not be opened. Contact the application vendor to verify that this is a valid installation package.</source>
        <translation>このインストール パッケージを開けませんでした。有効なインストール パッケージかどうかをアプリケーションの販売元に確認してください。</translation>
    </message>
    <message>
        <source>Function failed during execution.</source>
        <translation>関数の実行中にエラーが発生しました。</translation>
    </message>
    <message>
        <source>This update package could not be opened. Verify that the update package exists and that you can access it.</source>
        <translation>この更新パッケージを開けませんでした。更新パッケージが存在し、アクセスできることを確認してください。</translation>
    </message>
    <message>
        <source>This update package could not be opened. Contact the application vendor to verify that this is a valid update package.</source>
        <translation>この更新パッケージを開けませんでした。有効な更新パッケージかどうかをアプリケーションの販売元に確認してください。</translation>
    </message>
    <message>
        <source>Another version of this product is already installed.</source>
        <translation>この製品の別のバージョンが既にインストールされています。</translation>
    </message>
    <message>
        <source>Invalid command line argument.</source>
        <translation>コマンド ラインの引数が無効です。</translation>
    </message>
    <message>
        <source>The requested operation completed successfully. The system will be restarted so the changes can take effect.</source>
        <translation>要求された操作は正しく終了しました。変更を有効にするため、システムを再起動します。</translation>
    </message>
    <message>
        <source>The upgrade cannot be installed because the program to be upgraded may be missing.</source>
        <translation>アップグレードの対象となるプログラムが見つからない可能性があるため、アップグレードをインストールできません。</translation>
    </message>
    <message>
        <source>The data type of a field is not a string.</source>
        <translation>フィールドのデータ型が文字列ではありません。</translation>
    </message>
    <message>
        <source>The requested operation is successful. Changes will not be effective until the system is rebooted.</source>
        <translation>要求された操作は正しく終了しました。変更はシステムを再起動するまで有効になりません。</translation>
    </message>
    <message>
        <source>The registry is in use by another program; try again when it has finished.</source>
        <translation>レジストリは別のプログラムが使用中です。終了してから再試行してください。</translation>
    </message>
</context>
<context>
    <name>MsiCabinet</name>
    <message>
        <source>The cabinet %1 is damaged: %2</source>
        <translation>キャビネット %1 は壊れています: %2</translation>
    </message>
    <message>
        <source>The disk that holds %1 is full: %2</source>
        <translation>%1 のあるディスクがいっぱいです: %2</translation>
    </message>
</context>
<context>
    <name>MsiInstaller</name>
    <message>
        <source>The installer&apos;s lock cannot be taken: %1.</source>
        <translation>インストーラーのロックを取得できません: %1。</translation>
    </message>
    <message>
        <source>There is not enough space on the disk for %1: %2 bytes are needed, %3 are available.</source>
        <translation>%1 のディスクに十分な空き領域がありません: %2 バイト必要ですが、空きは %3 バイトです。</translation>
    </message>
    <message>
        <source>Copying new files</source>
        <translation>新しいファイルをコピーしています</translation>
    </message>
    <message>
        <source>Registering product</source>
        <translation>製品を登録しています</translation>
    </message>
    <message>
        <source>The file %1 cannot be installed: no cabinet of the package carries it.</source>
        <translation>ファイル %1 をインストールできません: パッケージのどのキャビネットにも含まれていません。</translation>
    </message>
    <message>
        <source>The file %1 cannot be installed because it cannot be found in the cabinet %2. This could indicate a problem with this package.</source>
        <translation>ファイル %1 がキャビネット %2 に見つからないため、インストールできません。このパッケージに問題がある可能性があります。</translation>
    </message>
    <message>
        <source>File: %1,  Directory: %2,  Size: %3</source>
        <translation>ファイル: %1,  フォルダー: %2,  サイズ: %3</translation>
    </message>
    <message>
        <source>The installation package %1 could not be opened.</source>
        <translation>インストール パッケージ %1 を開けませんでした。</translation>
    </message>
    <message>
        <source>The installation package %1 could not be opened: %2</source>
        <translation>インストール パッケージ %1 を開けませんでした: %2</translation>
    </message>
    <message>
        <source>This installation package has no valid ProductCode and ProductVersion.</source>
        <translation>このインストール パッケージには有効な ProductCode と ProductVersion がありません。</translation>
    </message>
    <message>
        <source>The patch package %1 could not be opened.</source>
        <translation>パッチ パッケージ %1 を開けませんでした。</translation>
    </message>
    <message>
        <source>It names no product to patch, or has no valid patch code.</source>
        <translation>パッチを適用する製品が指定されていないか、有効なパッチ コードがありません。</translation>
    </message>
    <message>
        <source>The patch package %1 is not valid. %2</source>
        <translation>パッチ パッケージ %1 は有効ではありません。%2</translation>
    </message>
    <message>
        <source>The record of the product %1 names no valid target folder.</source>
        <translation>製品 %1 の記録に有効なインストール先フォルダーがありません。</translation>
    </message>
    <message>
        <source>The product %1 could not be registered: %2</source>
        <translation>製品 %1 を登録できませんでした: %2</translation>
    </message>
    <message>
        <source>The product %1 was installed without a cached package, to which the transforms would be applied.</source>
        <translation>製品 %1 は、変換を適用するためのキャッシュされたパッケージなしでインストールされました。</translation>
    </message>
    <message>
        <source>This patch package could not be read safely.</source>
        <translation>このパッチ パッケージを安全に読み込めませんでした。</translation>
    </message>
    <message>
        <source>This patch package cannot be applied. %1</source>
        <translation>このパッチ パッケージは適用できません。%1</translation>
    </message>
    <message>
        <source>This patch package fits no installed product. %1</source>
        <translation>このパッチ パッケージに適合するインストール済みの製品がありません。%1</translation>
    </message>
    <message>
        <source>This patch package could not be opened.</source>
        <translation>このパッチ パッケージを開けませんでした。</translation>
    </message>
    <message>
        <source>The installed products cannot be read: %1</source>
        <translation>インストール済みの製品を読み込めません: %1</translation>
    </message>
    <message>
        <source>This patch package cannot be applied. It carries no files and no transforms.</source>
        <translation>このパッチ パッケージは適用できません。ファイルも変換も含まれていません。</translation>
    </message>
    <message>
        <source>The file %1 cannot be installed: the package is uncompressed, its files lie beside it rather than in a cabinet, and the installer installs files from cabinets only.</source>
        <translation>ファイル %1 をインストールできません: このパッケージは圧縮されておらず、ファイルはキャビネットではなくパッケージの隣に置かれています。インストーラーはキャビネットのファイルだけをインストールします。</translation>
    </message>
    <message>
        <source>The installation package %1 cannot be installed. %2</source>
        <translation>インストール パッケージ %1 はインストールできません。%2</translation>
    </message>
    <message>
        <source>The record of the product %1 names no valid chosen folder.</source>
        <translation>製品 %1 の記録には、有効な選択済みフォルダーがありません。</translation>
    </message>
    <message>
        <source>No product that this patch updates is installed (it updates %1).</source>
        <translation>このパッチが更新する製品はインストールされていません (更新対象: %1)。</translation>
    </message>
</context>
<context>
    <name>MsiJournal</name>
    <message>
        <source>Could not write the installation journal %1: %2.</source>
        <translation>インストール ジャーナル %1 を書き込めませんでした: %2。</translation>
    </message>
    <message>
        <source>Could not write the installation journal: %1.</source>
        <translation>インストール ジャーナルを書き込めませんでした: %1。</translation>
    </message>
    <message>
        <source>The installation journal %1 cannot be read: %2.</source>
        <translation>インストール ジャーナル %1 を読み込めません: %2。</translation>
    </message>
    <message>
        <source>The installation journal %1 is not one of this user&apos;s files.</source>
        <translation>インストール ジャーナル %1 は、このユーザーのファイルではありません。</translation>
    </message>
</context>
<context>
    <name>MsiPackage</name>
    <message>
        <source>The cabinet %1 is one of a set in which files continue from one cabinet into the next; the installer does not install from such sets.</source>
        <translation>キャビネット %1 は、ファイルが 1 つのキャビネットから次のキャビネットへ続くセットの 1 つです。インストーラーはこのようなセットからはインストールしません。</translation>
    </message>
    <message>
        <source>The folder name &quot;%1&quot; of the folder &quot;%2&quot; is not valid.</source>
        <translation>フォルダー &quot;%2&quot; のフォルダー名 &quot;%1&quot; は無効です。</translation>
    </message>
    <message>
        <source>The path &quot;%1&quot; is too long.</source>
        <translation>パス &quot;%1&quot; が長すぎます。</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; is not in the Directory table.</source>
        <translation>フォルダー &quot;%1&quot; は Directory テーブルにありません。</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; is its own parent.</source>
        <translation>フォルダー &quot;%1&quot; は自分自身の親になっています。</translation>
    </message>
    <message>
        <source>The query &quot;%1&quot; failed: %2</source>
        <translation>クエリ &quot;%1&quot; が失敗しました: %2</translation>
    </message>
    <message>
        <source>Reading &quot;%1&quot; failed: %2</source>
        <translation>&quot;%1&quot; の読み取りが失敗しました: %2</translation>
    </message>
    <message>
        <source>The %1 table has more than %2 rows.</source>
        <translation>%1 テーブルの行が %2 行を超えています。</translation>
    </message>
    <message>
        <source>The cabinet name &quot;%1&quot; is not valid.</source>
        <translation>キャビネット名 &quot;%1&quot; は無効です。</translation>
    </message>
    <message>
        <source>The file name &quot;%1&quot; of the file &quot;%2&quot; is not valid.</source>
        <translation>ファイル &quot;%2&quot; のファイル名 &quot;%1&quot; は無効です。</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; belongs to the unknown component &quot;%2&quot;.</source>
        <translation>フォルダー &quot;%1&quot; は不明なコンポーネント &quot;%2&quot; に属しています。</translation>
    </message>
    <message>
        <source>Two files have the key &quot;%1&quot;.</source>
        <translation>2 つのファイルが同じキー &quot;%1&quot; を持っています。</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; belongs to the unknown component &quot;%2&quot;.</source>
        <translation>ファイル &quot;%1&quot; は不明なコンポーネント &quot;%2&quot; に属しています。</translation>
    </message>
    <message>
        <source>The files &quot;%1&quot; and &quot;%2&quot; of the component &quot;%3&quot; are both installed as &quot;%4&quot;.</source>
        <translation>コンポーネント &quot;%3&quot; のファイル &quot;%1&quot; と &quot;%2&quot; は、どちらも &quot;%4&quot; としてインストールされます。</translation>
    </message>
    <message>
        <source>The components &quot;%1&quot; and &quot;%2&quot; both install the file &quot;%3&quot;; the installer installs every component, whatever its condition, and cannot install both.</source>
        <translation>コンポーネント &quot;%1&quot; と &quot;%2&quot; はどちらもファイル &quot;%3&quot; をインストールします。インストーラーは条件にかかわらずすべてのコンポーネントをインストールするため、両方はインストールできません。</translation>
    </message>
    <message>
        <source>It cannot be opened as a database.</source>
        <translation>データベースとして開けません。</translation>
    </message>
    <message>
        <source>It changes the file %1 but carries no cabinet for it.</source>
        <translation>ファイル %1 を変更しますが、そのキャビネットを含んでいません。</translation>
    </message>
    <message>
        <source>It changes the file %1, but the patch does not carry its cabinet: %2</source>
        <translation>ファイル %1 を変更しますが、パッチにそのキャビネットが含まれていません: %2</translation>
    </message>
    <message>
        <source>It changes the file %1, but its cabinet %2 does not carry it.</source>
        <translation>ファイル %1 を変更しますが、そのキャビネット %2 にファイルが含まれていません。</translation>
    </message>
    <message>
        <source>It names more transforms than a patch has.</source>
        <translation>パッチが持つよりも多くの変換を指定しています。</translation>
    </message>
    <message>
        <source>The cached package of the product %1 cannot be read. %2</source>
        <translation>製品 %1 のキャッシュされたパッケージを読み取れません。%2</translation>
    </message>
    <message>
        <source>The transform %1 that it names is not in it.</source>
        <translation>指定されている変換 %1 がパッチに含まれていません。</translation>
    </message>
    <message>
        <source>Its transform %1 cannot be read. %2</source>
        <translation>変換 %1 を読み取れません。%2</translation>
    </message>
    <message>
        <source>Its transform %1 changes files by binary deltas, which cannot be applied.</source>
        <translation>変換 %1 はバイナリ差分でファイルを変更しますが、これは適用できません。</translation>
    </message>
    <message>
        <source>Its transform %1 cannot be applied. %2</source>
        <translation>変換 %1 を適用できません。%2</translation>
    </message>
    <message>
        <source>The patched package is not valid. %1</source>
        <translation>パッチを適用したパッケージは無効です。%1</translation>
    </message>
    <message>
        <source>It is not an installer package database.</source>
        <translation>インストーラー パッケージのデータベースではありません。</translation>
    </message>
    <message>
        <source>The stream %1 cannot be copied.</source>
        <translation>ストリーム %1 をコピーできません。</translation>
    </message>
    <message>
        <source>Its storages are nested more than %1 deep.</source>
        <translation>ストレージの入れ子が %1 段階を超えています。</translation>
    </message>
    <message>
        <source>The child %1 of a storage cannot be read.</source>
        <translation>ストレージの子 %1 を読み取れません。</translation>
    </message>
    <message>
        <source>The child %1 cannot be written.</source>
        <translation>子 %1 を書き込めません。</translation>
    </message>
    <message>
        <source>%1 is not a compound file: %2</source>
        <translation>%1 は複合ファイルではありません: %2</translation>
    </message>
    <message>
        <source>The stream %1 is missing.</source>
        <translation>ストリーム %1 がありません。</translation>
    </message>
    <message>
        <source>%1 is a storage, not a stream.</source>
        <translation>%1 はストリームではなくストレージです。</translation>
    </message>
    <message>
        <source>The stream %1 is larger than %2 bytes.</source>
        <translation>ストリーム %1 は %2 バイトを超えています。</translation>
    </message>
    <message>
        <source>The stream %1 cannot be read.</source>
        <translation>ストリーム %1 を読み取れません。</translation>
    </message>
    <message>
        <source>The changes of the table %1 end within a row.</source>
        <translation>テーブル %1 の変更が行の途中で終わっています。</translation>
    </message>
    <message>
        <source>A change of the table %1 names %2 columns; it has %3.</source>
        <translation>テーブル %1 の変更は %2 列を指定していますが、テーブルには %3 列あります。</translation>
    </message>
    <message>
        <source>A change of the table %1 names the string %2, which the transform does not have.</source>
        <translation>テーブル %1 の変更が、変換にない文字列 %2 を指定しています。</translation>
    </message>
    <message>
        <source>The change &quot;%1&quot; cannot be made: %2</source>
        <translation>変更 &quot;%1&quot; を行えません: %2</translation>
    </message>
    <message>
        <source>It changes the table %1, which the installed package does not have.</source>
        <translation>インストール済みのパッケージにないテーブル %1 を変更します。</translation>
    </message>
    <message>
        <source>The column %1 of the table %2 has the unknown type %3.</source>
        <translation>テーブル %2 の列 %1 の型 %3 は不明です。</translation>
    </message>
    <message>
        <source>The table %1 has no primary key.</source>
        <translation>テーブル %1 に主キーがありません。</translation>
    </message>
    <message>
        <source>A change of the table %1 has no key.</source>
        <translation>テーブル %1 の変更にキーがありません。</translation>
    </message>
    <message>
        <source>Its summary information is malformed.</source>
        <translation>概要情報の形式が正しくありません。</translation>
    </message>
    <message>
        <source>Its summary information names no product.</source>
        <translation>概要情報に製品が指定されていません。</translation>
    </message>
    <message>
        <source>Its string pool is malformed.</source>
        <translation>文字列プールの形式が正しくありません。</translation>
    </message>
    <message>
        <source>It is made for the product %1.</source>
        <translation>製品 %1 用に作られています。</translation>
    </message>
    <message>
        <source>It is made for the version %1 of the product, not for %2.</source>
        <translation>製品のバージョン %2 用ではなく、バージョン %1 用に作られています。</translation>
    </message>
    <message>
        <source>It changes the columns of the table %1.</source>
        <translation>テーブル %1 の列を変更します。</translation>
    </message>
    <message>
        <source>It changes more than %1 rows.</source>
        <translation>%1 行を超える行を変更します。</translation>
    </message>
    <message>
        <source>The request is garbled.</source>
        <translation>要求が壊れています。</translation>
    </message>
    <message>
        <source>It cannot be written.</source>
        <translation>書き込めません。</translation>
    </message>
    <message>
        <source>The cabinet %1 is not in the package.</source>
        <translation>キャビネット %1 がパッケージに含まれていません。</translation>
    </message>
    <message>
        <source>The cabinet %1 cannot be opened: %2</source>
        <translation>キャビネット %1 を開けません: %2</translation>
    </message>
    <message>
        <source>The cabinet %1 is damaged: %2</source>
        <translation>キャビネット %1 は壊れています: %2</translation>
    </message>
</context>
<context>
    <name>MsiPackageCache</name>
    <message>
        <source>The folder of the cached packages %1 cannot be made.</source>
        <translation>キャッシュされたパッケージのフォルダー %1 を作成できません。</translation>
    </message>
    <message>
        <source>The package cannot be cached as %1. %2</source>
        <translation>パッケージを %1 としてキャッシュできません。%2</translation>
    </message>
</context>
<context>
    <name>MsiPending</name>
    <message>
        <source>Files named %1 in %2 are files that an installation had replaced: put each back where it belongs by hand, then remove that folder.</source>
        <translation>%2 にある %1 という名前のファイルは、インストールによって置き換えられたファイルです。それぞれを手動で元の場所に戻してから、そのフォルダーを削除してください。</translation>
    </message>
    <message>
        <source>The list of interrupted installations %1 cannot be read: %2.</source>
        <translation>中断されたインストールの一覧 %1 を読み込めません: %2。</translation>
    </message>
    <message>
        <source>In the folder %1: %2</source>
        <translation>フォルダー %1: %2</translation>
    </message>
    <message>
        <source>The list of interrupted installations %1 is not a file of this user&apos;s and cannot be set aside: %2.</source>
        <translation>中断されたインストールの一覧 %1 はこのユーザーのファイルではなく、退避できません: %2。</translation>
    </message>
    <message>
        <source>The list of interrupted installations %1 was not a file of this user&apos;s; it was set aside as %2 and nothing it names was undone. %3</source>
        <translation>中断されたインストールの一覧 %1 はこのユーザーのファイルではなかったため、%2 として退避しました。一覧に記載された内容は元に戻していません。%3</translation>
    </message>
    <message>
        <source>The list %1 cannot be removed: %2.</source>
        <translation>一覧 %1 を削除できません: %2。</translation>
    </message>
    <message>
        <source>The list %1 cannot be written: %2.</source>
        <translation>一覧 %1 を書き込めません: %2。</translation>
    </message>
    <message>
        <source>These could not be undone: %1.</source>
        <translation>次の項目を元に戻せませんでした: %1。</translation>
    </message>
    <message>
        <source>Damaged recovery data cannot be set aside: every name beside %1 is taken.</source>
        <translation>破損した回復データを退避できません: %1 の隣の名前はすべて使用されています。</translation>
    </message>
    <message>
        <source>Damaged recovery data of an interrupted installation was set aside in %1. %2</source>
        <translation>中断されたインストールの破損した回復データを %1 に退避しました。%2</translation>
    </message>
    <message>
        <source>The installer&apos;s folder %1 cannot be opened.</source>
        <translation>インストーラーのフォルダー %1 を開けません。</translation>
    </message>
    <message>
        <source>The record of the product %1 could not be restored: %2</source>
        <translation>製品 %1 の記録を復元できませんでした: %2</translation>
    </message>
    <message>
        <source>An entry of the list %1 is damaged.</source>
        <translation>一覧 %1 の項目が破損しています。</translation>
    </message>
    <message>
        <source>An interrupted installation could not be undone. %1</source>
        <translation>中断されたインストールを元に戻せませんでした。%1</translation>
    </message>
</context>
<context>
    <name>MsiProducts</name>
    <message>
        <source>Unknown error.</source>
        <translation>不明なエラーです。</translation>
    </message>
    <message>
        <source>%1 (error %2)</source>
        <translation>%1 (エラー %2)</translation>
    </message>
</context>
<context>
    <name>MsiProgressWindow</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
</context>
<context>
    <name>MsiTransaction</name>
    <message>
        <source>The folder %1 cannot be reached: %2.</source>
        <translation>フォルダー %1 にアクセスできません: %2。</translation>
    </message>
    <message>
        <source>Could not create the folder %1: %2.</source>
        <translation>フォルダー %1 を作成できませんでした: %2。</translation>
    </message>
    <message>
        <source>Could not create a folder in %1: %2.</source>
        <translation>%1 にフォルダーを作成できませんでした: %2。</translation>
    </message>
    <message>
        <source>The folder %1 is not a staging folder of this user&apos;s: %2.</source>
        <translation>フォルダー %1 は、このユーザーのステージング フォルダーではありません: %2。</translation>
    </message>
    <message>
        <source>The record names no valid staging folder.</source>
        <translation>記録に有効なステージング フォルダーがありません。</translation>
    </message>
    <message>
        <source>The folder %1 holds replaced files that its journal does not name.</source>
        <translation>フォルダー %1 には、ジャーナルに記載されていない置き換え済みのファイルがあります。</translation>
    </message>
    <message>
        <source>In the folder %1: %2</source>
        <translation>フォルダー %1: %2</translation>
    </message>
    <message>
        <source>The path %1 cannot be written.</source>
        <translation>パス %1 に書き込めません。</translation>
    </message>
    <message>
        <source>Could not create the folder %1/%2: %3.</source>
        <translation>フォルダー %1/%2 を作成できませんでした: %3。</translation>
    </message>
    <message>
        <source>The extracted file %1 is missing: %2.</source>
        <translation>展開したファイル %1 が見つかりません: %2。</translation>
    </message>
    <message>
        <source>Error writing to file %1/%2: %3. Verify that you have access to that folder.</source>
        <translation>ファイル %1/%2 への書き込み中にエラーが発生しました: %3。そのフォルダーへのアクセス権があることを確認してください。</translation>
    </message>
</context>
<context>
    <name>TNoxHomePage</name>
    <message>
        <source>Welcome to the Kavix Orvane Wizard</source>
        <translation>Kavix Orvane ウィザードへようこそ</translation>
    </message>
    <message>
        <source>Please select a task</source>
        <translation>タスクを選択してください</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>表示:</translation>
    </message>
    <message>
        <source>Urgent tasks</source>
        <translation>緊急のタスク</translation>
    </message>
    <message>
        <source>Recommended tasks</source>
        <translation>推奨タスク</translation>
    </message>
    <message>
        <source>All tasks</source>
        <translation>すべてのタスク</translation>
    </message>
    <message>
        <source>Updating task list...</source>
        <translation>タスクの一覧を更新しています...</translation>
    </message>
    <message>
        <source>Orvane has determined that the following actions need to be performed urgently. Please select one and click &apos;Next&apos;. To see other possible actions, select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次の操作を至急実行する必要があると判断しました。いずれかを選択して [次へ] をクリックしてください。ほかの操作を表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
    <message>
        <source>Orvane recommends that the following tasks be completed. Please select one and click &apos;Next&apos;. To see other possible tasks or to see only urgent tasks, please select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次のタスクの実行をお勧めします。いずれかを選択して [次へ] をクリックしてください。ほかのタスク、または緊急のタスクだけを表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
    <message>
        <source>Orvane can help to complete the following tasks. To view recommended tasks or tasks that Orvane has determined are in urgent need of completion, please select an option at the bottom of the dialog.</source>
        <translation>Orvane は、次のタスクの実行をお手伝いできます。推奨タスク、または Orvane が至急実行する必要があると判断したタスクを表示するには、ダイアログ下部のオプションを選択してください。</translation>
    </message>
</context>
<context>
    <name>TNoxNumberFormatter</name>
    <message>
        <source>Thousands Separator</source>
        <comment>,</comment>
        <translation>,</translation>
    </message>
</context>
<context>
    <name>TNoxPluginManager</name>
    <message>
        <source>Finding tasks...</source>
        <translation>タスクを検索しています...</translation>
    </message>
</context>
<context>
    <name>TNoxPluginWidget</name>
    <message>
        <source>Welcome to the Orvane Wizard</source>
        <translation>Orvane ウィザードへようこそ</translation>
    </message>
</context>
</TS>
