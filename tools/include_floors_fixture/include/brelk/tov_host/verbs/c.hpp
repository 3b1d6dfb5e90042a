#pragma once

int c();
