<?php
// Tells the station's owner that the account runs PHP, and which version.
header('Content-Type: text/plain');
echo 'Vistrel PHP ' . phpversion() . "\n";
