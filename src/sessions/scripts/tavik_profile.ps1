# Tavik's PowerShell integration, dot-sourced at start.
if ($Host.Name -eq 'ConsoleHost') {
    $global:__tavikEsc = [char]27
    $global:__tavikBel = [char]7

    function global:__TavikCwd {
        $p = (Get-Location).ProviderPath -replace '\\', '/'
        if (-not $p.StartsWith('/')) { $p = '/' + $p }
        $h = $env:COMPUTERNAME
        if (-not $h) { $h = [System.Net.Dns]::GetHostName() }
        [Console]::Write("$($global:__tavikEsc)]7;file://$h$p$($global:__tavikBel)")
    }

    $global:__tavikOrigPrompt = $function:prompt

    function global:prompt {
        $code = if ($?) { 0 } else { 1 }
        [Console]::Write("$($global:__tavikEsc)]633;D;$code$($global:__tavikBel)")
        __TavikCwd
        if ($global:__tavikOrigPrompt) {
            & $global:__tavikOrigPrompt
        } else {
            "PS $((Get-Location).Path)> "
        }
    }

    if (Get-Command Set-PSReadLineKeyHandler -ErrorAction SilentlyContinue) {
        Set-PSReadLineKeyHandler -Key Enter -ScriptBlock {
            $line = $null
            $cursor = $null
            [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
            [Console]::Write("$($global:__tavikEsc)]633;E;$line$($global:__tavikBel)")
            [Microsoft.PowerShell.PSConsoleReadLine]::AcceptLine()
        }
    }

    [Console]::Write("$($global:__tavikEsc)]633;P;pid=$PID$($global:__tavikBel)")
    __TavikCwd
}
