#!/usr/bin/perl
# The lock of scripts/setup.sh, taken as root: runs COMMAND holding it, so
# that one set-up at a time changes the host's policy-rc.d and installs.
#
#   setup-lock.pl LOCKFILE SECONDS COMMAND...
#
# The lock file lies in a folder of root's that no one else may write in
# (/run), so no ordinary user can create it, replace it or put a link in its
# place; it is opened without following links, and is root's alone (0600),
# so no ordinary user can hold it either. A file there that is anything else
# (a link, another owner or mode) is replaced, saying so. When another
# process holds the lock, this says which (pid and command) and waits for it
# at most SECONDS; then it fails, naming it again. COMMAND inherits the open
# lock file and holds the lock until it and its children end.
#
# Perl, because the shell cannot open a file without following links, and
# perl-base is on every Debian system before the set-up installs anything.
use strict;
use warnings;
use Fcntl qw(:DEFAULT :flock :mode F_GETFD F_SETFD FD_CLOEXEC);
use Time::HiRes qw(sleep time);

sub fail { print STDERR "setup.sh: @_\n"; exit 1; }

my ($path, $seconds, @command) = @ARGV;
defined $seconds && @command or fail "usage: setup-lock.pl LOCKFILE SECONDS COMMAND...";
(my $folder = $path) =~ s{/[^/]*$}{};
$folder = "/" if $folder eq "";

my @f = lstat $folder;
@f && S_ISDIR($f[2]) && $f[4] == 0 && ($f[2] & 022) == 0
  or fail "$folder is not a folder of root's that only root may write in: no lock there";

# What is at the path, when it is not a lock file of root's alone: replaced.
if (my @st = lstat $path) {
  my $what = S_ISLNK($st[2]) ? "a link to " . (readlink($path) // "?")
           : !S_ISREG($st[2]) ? "no plain file"
           : $st[4] != 0 ? "a file of uid $st[4]"
           : ($st[2] & 07777) != 0600 ? sprintf("a file with mode %04o", $st[2] & 07777)
           : "";
  if ($what ne "") {
    unlink $path or fail "$path is $what, and cannot be removed: $!";
    print STDERR "setup.sh: $path was $what: replaced with a lock file of its own\n";
  }
}
my $umask = umask 077;
sysopen(my $lock, $path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600)
  or fail "cannot open the lock $path: $!";
umask $umask;
my @st = stat $lock;
S_ISREG($st[2]) && $st[4] == 0 or fail "the lock $path is not a plain file of root's";

# The holders of the lock, as /proc/locks names them: "pid N (command)".
sub holders {
  my ($dev, $ino) = @st[0, 1];
  my $major = (($dev >> 8) & 0xfff) | (($dev >> 32) & ~0xfff);
  my $minor = ($dev & 0xff) | (($dev >> 12) & ~0xff);
  my @found;
  open(my $locks, "<", "/proc/locks") or return "a process (no /proc/locks here)";
  while (my $line = <$locks>) {
    next if $line =~ /->/;  # a process waiting for the lock, not holding it
    my ($pid, $maj, $min, $i) = $line =~ /^\d+:\s+FLOCK\s+\S+\s+\S+\s+(\d+)\s+([0-9a-f]+):([0-9a-f]+):(\d+)\s/ or next;
    next unless hex($maj) == $major && hex($min) == $minor && $i == $ino;
    my $cmd = "";
    if (open(my $c, "<", "/proc/$pid/cmdline")) {
      local $/;
      $cmd = <$c> // "";
      $cmd =~ s/\0+$//;
      $cmd =~ s/\0/ /g;
      $cmd = substr($cmd, 0, 200);
    }
    push @found, $pid > 0 ? "pid $pid ($cmd)" : "a process of another pid namespace";
  }
  return @found ? join(", ", @found) : "a process that has just ended";
}

unless (flock($lock, LOCK_EX | LOCK_NB)) {
  print STDERR "setup.sh: $path is held by " . holders() . "; waiting for it (at most $seconds s)\n";
  my $deadline = time + $seconds;
  until (flock($lock, LOCK_EX | LOCK_NB)) {
    if (time >= $deadline) {
      fail "$path is still held by " . holders() . " after $seconds s: giving up";
    }
    sleep 0.2;
  }
}

# The command keeps the lock file open (perl closes it on exec otherwise).
my $flags = fcntl($lock, F_GETFD, 0) or fail "$path: $!";
fcntl($lock, F_SETFD, $flags & ~FD_CLOEXEC) or fail "$path: $!";
exec { $command[0] } @command or fail "cannot run $command[0]: $!";
