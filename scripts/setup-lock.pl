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
# process holds the lock, this names every process that has the lock file
# open (pid and command line, only its printable characters) and waits for
# it at most SECONDS; then it fails, naming them again. COMMAND inherits the
# open lock file and holds the lock until it and its children end.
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

# A folder that is not root's alone (a /run mounted as a plain tmpfs is mode
# 1777) is refused, with the commands that make it so.
my @f = lstat $folder;
unless (@f && S_ISDIR($f[2]) && $f[4] == 0 && ($f[2] & 022) == 0) {
  my @mend;
  if (@f && S_ISDIR($f[2])) {
    push @mend, "chown root:root $folder" if $f[4] != 0 || $f[5] != 0;
    push @mend, "chmod 755 $folder" if ($f[2] & 022) != 0;
  }
  my $how = @mend ? "; as root, run: " . join(" && ", @mend) . " (root's alone, as Debian has it), then the set-up again"
                  : "; make it a folder of root's (mode 755), then run the set-up again";
  fail "$folder is not a folder of root's that only root may write in: no lock there$how";
}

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

# A command line as it may be printed: its arguments joined by blanks, cut
# at 200 bytes, every byte but a printable ASCII character written as \xHH
# (and \ as \\), so that no escape sequence of it reaches the terminal.
sub printable {
  my ($cmd) = @_;
  $cmd =~ s/\0+$//;
  $cmd =~ s/\0/ /g;
  $cmd = substr($cmd, 0, 200);
  $cmd =~ s/\\/\\\\/g;
  $cmd =~ s/([^\x20-\x7e])/sprintf("\\x%02x", ord $1)/ge;
  return $cmd;
}

# The processes that have the lock file open, this one aside: "pid N
# (command)" each. The lock is held as long as one of them keeps it open (a
# set-up's child may keep it after the set-up ended), so each is named, not
# only the one that took it. A descriptor counts when it is open on the very
# file: its text ends in the lock's name, and /proc (never the file's own
# file system, which in another mount namespace may be anyone's) gives the
# lock's device (the mount of its mnt_id) and inode.
sub holders {
  my ($dev, $ino) = @st[0, 1];
  my $major = (($dev >> 8) & 0xfff) | (($dev >> 32) & ~0xfff);
  my $minor = ($dev & 0xff) | (($dev >> 12) & ~0xff);
  (my $name = $path) =~ s{^.*/}{};
  my @found;
  opendir(my $proc, "/proc") or return "a process (no /proc here)";
  for my $pid (sort { $a <=> $b } grep { /^[1-9][0-9]*$/ && $_ != $$ } readdir $proc) {
    opendir(my $fds, "/proc/$pid/fd") or next;
    my $open = 0;
    for my $fd (grep { /^[0-9]+$/ } readdir $fds) {
      my $text = readlink("/proc/$pid/fd/$fd") // next;
      next unless substr($text, -length($name) - 1) eq "/$name";
      open(my $info, "<", "/proc/$pid/fdinfo/$fd") or next;
      my ($mnt, $i);
      while (my $line = <$info>) {
        $mnt = $1 if $line =~ /^mnt_id:\s*(\d+)/;
        $i = $1 if $line =~ /^ino:\s*(\d+)/;
      }
      next unless defined $mnt && defined $i && $i == $ino;
      open(my $mounts, "<", "/proc/$pid/mountinfo") or next;
      while (my $line = <$mounts>) {
        my ($id, $maj, $min) = $line =~ /^(\d+) \d+ (\d+):(\d+) / or next;
        if ($id == $mnt) {
          $open = 1 if $maj == $major && $min == $minor;
          last;
        }
      }
      last if $open;
    }
    next unless $open;
    my $cmd = "";
    if (open(my $c, "<", "/proc/$pid/cmdline")) {
      local $/;
      $cmd = printable(<$c> // "");
    }
    push @found, "pid $pid ($cmd)";
  }
  return @found ? join(", ", @found) : "a process that has just ended or that this set-up cannot see";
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
